/*
 * Sets up libcurl's global state once per process. It also builds a share handle through which
 * easy handles share DNS and TLS session caches, guarded by one mutex per curl_lock_data kind.
 * libcurl calls the static lock and unlock functions with the CurlShare itself as user data.
 */
#include "launcher/services/curl_share.hpp"

#include <cstdlib>

namespace launcher::services {

void ensure_curl_initialized() {
  static std::once_flag once;
  // call_once makes concurrent first callers wait until the init has run. A failed init aborts the
  // process, since no handle could work without it.
  std::call_once(once, [] {
    if (curl_global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) std::abort();
  });
}

CurlShare::CurlShare() {
  ensure_curl_initialized();
  share_ = curl_share_init();
  if (share_ == nullptr) std::abort();  // only out of memory
  curl_share_setopt(share_, CURLSHOPT_LOCKFUNC, &CurlShare::lock);
  curl_share_setopt(share_, CURLSHOPT_UNLOCKFUNC, &CurlShare::unlock);
  // The user data is this object, so it must outlive every handle using the share; copying is
  // deleted for that reason.
  curl_share_setopt(share_, CURLSHOPT_USERDATA, this);
  curl_share_setopt(share_, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
  curl_share_setopt(share_, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
}

CurlShare::~CurlShare() { curl_share_cleanup(share_); }

void CurlShare::lock(CURL*, curl_lock_data data, curl_lock_access, void* user) {
  // The access mode is ignored: shared and exclusive requests take the same mutex for that kind of
  // data.
  static_cast<CurlShare*>(user)->locks_[static_cast<std::size_t>(data)].lock();
}

void CurlShare::unlock(CURL*, curl_lock_data data, void* user) {
  static_cast<CurlShare*>(user)->locks_[static_cast<std::size_t>(data)].unlock();
}

}  // namespace launcher::services
