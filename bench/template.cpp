// Rendering a 64 KiB page shaped like a real one: a head of meta and link tags, inline
// scripts with strings, template literals, regular expressions and comments, inline styles,
// and a body of elements with many attributes. Each iteration parses and renders, as the
// page route does per request.
//
// The 4 KiB cases render bench/data/page-4k.html, the page that page_vs_nginx.sh serves, so
// that the fixed cost of one request's template shows apart from the cost per byte.
//
//   taskset -c 11 ./bench_template --benchmark_counters_tabular=true
#include "html/template.hpp"

#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace {

constexpr std::size_t kPageBytes = 64 * 1024;

const char* const kHead = R"page(<!DOCTYPE html>
<html lang="en">
<head>
<meta charset="utf-8">
<meta name="viewport" content="width=device-width, initial-scale=1">
<title>wiremap &ndash; inventory</title>
<!-- assets of the graph page -->
<link rel="stylesheet" href="/static/app.css">
<script src="/static/vendor/cytoscape/cytoscape.min.js" defer></script>
)page";

const char* const kBlock = R"page(<style>
  /* panel {n} */
  .panel { position: absolute; right: 1rem; top: 4rem; background: var(--bg, #fff); }
  .swatch.device { background: url(/static/img/device.svg) no-repeat; } // icon
  a[href^="http://"]::after { content: " \2197"; }
</style>
<script>
  // Labels and layout for one section of the graph.
  const SLASH = /\//g, TAG = /<\/?b>/gi, half = total / 2 / 1;
  window.WIREMAP.sections.push({
    name: "core-{n}", api: "/api/data?site=core",  /* filtered */
    label: (node) => `<b>${node.name.replace(SLASH, " / ")}</b> ${node.vm ? `on ${node.host}` : ""}`,
    style: [{ selector: 'node[type = "device"]', style: { shape: "round-rectangle", width: 40 } }],
    banner: "</script> is escaped here",
  });
</script>
<section class="rack" id="rack-{n}" data-site="core" data-role="leaf" aria-label="Rack {n}">
  <h2 class="rack-title" title="Rack {n} in core">Rack {n}</h2>
  <ul class="devices">
    <li class="device" data-id="101" data-status="active"><a href="/static/devices/101" title='sw-101'>sw-101</a> &lt;leaf&gt;</li>
    <li class="device" data-id="102" data-status="planned"><a href="/static/devices/102" title='sw-102'>sw-102</a></li>
    <li class="vm" data-id="201" data-host="101"><img src="/static/img/vm.svg" alt="" width=12 height=12> vm-201</li>
  </ul>
  <button type="button" class="btn" onclick="toggle('rack-{n}')" aria-pressed="false">Toggle</button>
  <p class="note">Cables: 3 < 4 ports used.</p>
</section>
)page";

std::string make_page() {
  std::string page = kHead;
  page += "<body>\n";
  for (int n = 0; page.size() < kPageBytes - 64; ++n) {
    std::string block = kBlock;
    for (std::size_t at; (at = block.find("{n}")) != std::string::npos;) {
      block.replace(at, 3, std::to_string(n));
    }
    if (page.size() + block.size() > kPageBytes - 64) break;
    page += block;
  }
  page += "</body>\n</html>\n";
  page.resize(kPageBytes - 16, '\n');  // pad the text after </html> to the size
  return page;
}

void BM_RenderPage(benchmark::State& state) {
  const std::string page = make_page();
  for (auto _ : state) {
    auto parsed = wiremap::html::Template::parse("index.html", page);
    auto out = parsed->render();
    if (!out) {
      state.SkipWithError(out.error().text.c_str());
      return;
    }
    benchmark::DoNotOptimize(out->data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * page.size()));
}
BENCHMARK(BM_RenderPage);

// Streams a page to a sink that only counts, as the route streams into the writer; false, with
// the benchmark marked failed, when the page fails its check.
bool stream_to_counter(const wiremap::html::Template& parsed, benchmark::State& state) {
  std::size_t bytes = 0;
  auto done = parsed.execute([&](std::string_view piece) {
    bytes += piece.size();
    return true;
  });
  if (!done) {
    state.SkipWithError(done.error().text.c_str());
    return false;
  }
  benchmark::DoNotOptimize(bytes);
  return true;
}

// The same page streamed to a sink that only counts, as the route streams into the writer.
void BM_ExecuteToSink(benchmark::State& state) {
  const std::string page = make_page();
  auto parsed = wiremap::html::Template::parse("index.html", page);
  for (auto _ : state) {
    if (!stream_to_counter(*parsed, state)) return;
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * page.size()));
}
BENCHMARK(BM_ExecuteToSink);

std::string read_page_4k() {
  auto path = std::filesystem::path(__FILE__).parent_path() / "data" / "page-4k.html";
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// One page request's template work: parse the file's text, check it, stream it to a sink.
void BM_Page4K(benchmark::State& state) {
  const std::string page = read_page_4k();
  if (page.size() != 4096) {
    state.SkipWithError("bench/data/page-4k.html is missing or not 4096 bytes");
    return;
  }
  for (auto _ : state) {
    std::string text = page;  // the route hands the template the text it read
    auto parsed = wiremap::html::Template::parse("index.html", std::move(text));
    if (!parsed) {
      state.SkipWithError(parsed.error().text.c_str());
      return;
    }
    if (!stream_to_counter(*parsed, state)) return;
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * page.size()));
}
BENCHMARK(BM_Page4K);

}  // namespace

BENCHMARK_MAIN();
