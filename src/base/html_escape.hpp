// HTML-escapes text for an element's content or a quoted attribute value: & < > " ' become
// &amp; &lt; &gt; &#34; &#39; and every other byte passes unchanged.
//
//   html_escape("<a href='x'>") == "&lt;a href=&#39;x&#39;&gt;"
#pragma once

#include <string>
#include <string_view>

namespace wiremap {

[[nodiscard]] std::string html_escape(std::string_view text);

}  // namespace wiremap
