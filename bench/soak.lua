-- Mixed traffic for bench/soak.sh: the page, static files of three sizes, a static file that is
-- not there (the one expected non-2xx reply, 404) and /api/data, picked at random by weight.
-- done() prints one "soak:" line per figure for soak.sh to check.

local mix = {
  { "/", 25 },
  { "/static/app.css", 20 },
  { "/static/js/app.js", 15 },
  { "/static/img/graph.bin", 5 }, -- 1 MiB
  { "/static/missing.css", 5 },
  { "/api/data", 10 },
  { "/static/", 5 }, -- the directory listing
  { "/favicon.ico", 5 }, -- the page route answers it
}

local total_weight = 0
for _, entry in ipairs(mix) do
  total_weight = total_weight + entry[2]
end

local threads = {}

function setup(thread)
  thread:set("id", #threads + 1)
  table.insert(threads, thread)
end

function init(args)
  math.randomseed(os.time() + id * 7919)
  sent = {}
  statuses = {}
  requests = {}
  for _, entry in ipairs(mix) do
    sent[entry[1]] = 0
    requests[entry[1]] = wrk.format("GET", entry[1])
  end
end

function request()
  local pick = math.random(total_weight)
  for _, entry in ipairs(mix) do
    pick = pick - entry[2]
    if pick <= 0 then
      sent[entry[1]] = sent[entry[1]] + 1
      return requests[entry[1]]
    end
  end
end

function response(status, headers, body)
  statuses[status] = (statuses[status] or 0) + 1
end

function done(summary, latency, requests)
  local all_sent, all_statuses = {}, {}
  for _, thread in ipairs(threads) do
    for path, n in pairs(thread:get("sent")) do
      all_sent[path] = (all_sent[path] or 0) + n
    end
    for status, n in pairs(thread:get("statuses")) do
      all_statuses[status] = (all_statuses[status] or 0) + n
    end
  end
  for path, n in pairs(all_sent) do
    io.write(string.format("soak: sent %s %d\n", path, n))
  end
  for status, n in pairs(all_statuses) do
    io.write(string.format("soak: status %d %d\n", status, n))
  end
  local e = summary.errors
  io.write(string.format("soak: errors connect %d read %d write %d timeout %d status %d\n",
                         e.connect, e.read, e.write, e.timeout, e.status))
  io.write(string.format("soak: latency p50 %.1f ms p99 %.1f ms max %.1f ms\n",
                         latency:percentile(50) / 1000, latency:percentile(99) / 1000,
                         latency.max / 1000))
end
