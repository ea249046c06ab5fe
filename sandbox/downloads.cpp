// The download server: files under /downloads/ as put there by the test
// (version manifest, program files, digest files). Empty unless told.
#include "internal.h"

namespace orv::sandbox {

namespace {

bool ends_with(const std::string& s, const std::string& suffix) {
  return s.size() >= suffix.size() &&
         s.compare(s.size() - suffix.size(), suffix.size(), suffix) == 0;
}

std::string content_type(const std::string& name) {
  if (ends_with(name, ".json")) return "application/json";
  if (ends_with(name, ".sha256") || ends_with(name, ".txt")) return "text/plain; charset=utf-8";
  return "application/octet-stream";
}

}  // namespace

void add_download_routes(Router& r, State& st) {
  r.add_prefix("GET", "/downloads/", [&st](const httplib::Request& req, httplib::Response& res) {
    std::string name = req.path.substr(std::string("/downloads/").size());
    std::string bytes;
    {
      std::lock_guard<std::mutex> lock(st.mu);
      auto it = st.downloads.find(name);
      if (it == st.downloads.end()) return reply_text(res, 404, "404 page not found");
      bytes = it->second;
    }
    res.status = 200;
    res.set_content(std::move(bytes), content_type(name));
  });
}

}  // namespace orv::sandbox
