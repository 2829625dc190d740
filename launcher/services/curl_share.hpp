// What libcurl handles on many threads may share.
#pragma once

#include <curl/curl.h>

#include <array>
#include <mutex>

namespace launcher::services {

// Calls curl_global_init once per process, before the first handle.
void ensure_curl_initialized();

// Name lookups and TLS sessions shared by easy handles on any thread, under a lock per kind of data.
// Connections are never shared: libcurl does not support one connection cache used by concurrent threads,
// so each easy handle keeps its own.
class CurlShare {
 public:
  CurlShare();
  ~CurlShare();
  CurlShare(const CurlShare&) = delete;
  CurlShare& operator=(const CurlShare&) = delete;

  CURLSH* handle() const { return share_; }

 private:
  static void lock(CURL*, curl_lock_data data, curl_lock_access, void* user);
  static void unlock(CURL*, curl_lock_data data, void* user);

  CURLSH* share_ = nullptr;
  std::array<std::mutex, CURL_LOCK_DATA_LAST> locks_;
};

}  // namespace launcher::services
