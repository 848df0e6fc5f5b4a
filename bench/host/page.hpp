#pragma once
// The page both sides of the benchmark load: small, with one image-free layout and a script.
#include <string_view>

namespace vornak::bench {

inline constexpr std::string_view kPage = R"(<!doctype html>
<html><head><meta charset="utf-8"><title>Benchmark page</title>
<style>body{font:14px sans-serif;margin:0;background:#090d16;color:#e2e8f0}main{padding:24px}
.row{display:flex;gap:8px;margin:4px 0}.cell{flex:1;padding:6px;background:#1e293b;border-radius:4px}</style>
</head><body><main><h1>Benchmark</h1><div id="rows"></div></main>
<script>
const rows = document.getElementById('rows');
for (let i = 0; i < 50; i++) {
  const r = document.createElement('div'); r.className = 'row';
  for (let j = 0; j < 4; j++) { const c = document.createElement('div'); c.className = 'cell'; c.textContent = 'cell ' + i + '.' + j; r.appendChild(c); }
  rows.appendChild(r);
}
</script></body></html>
)";

}  // namespace vornak::bench
