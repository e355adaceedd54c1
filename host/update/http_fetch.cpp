/*
 * Performs one blocking GET and gathers the answer in memory. fetch sets up a curl handle and a
 * Transfer on its stack, and libcurl hands that Transfer back to onData with pieces of the body
 * and to onProgress along the way. Both callbacks can stop the transfer. onData records why in the
 * Transfer, which fetch reads afterwards to choose the error text.
 */
#include "http_fetch.hpp"

#include <curl/curl.h>
#include <glib.h>

#include <memory>
#include <mutex>

namespace orvani::update {

namespace {

struct CurlDeleter {
  void operator()(CURL* c) const { curl_easy_cleanup(c); }
};
struct ListDeleter {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};

void globalInit() {
  // curl_global_init must finish before handles are used and is not thread-safe in every libcurl,
  // so concurrent first fetches wait here for one call.
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

std::string hostOf(const std::string& url) {
  GUri* uri = g_uri_parse(url.c_str(), G_URI_FLAGS_NONE, nullptr);
  if (uri == nullptr) return {};
  const char* h = g_uri_get_host(uri);
  std::string host = h ? h : "";
  g_uri_unref(uri);
  return host;
}

struct Transfer {
  const FetchOptions* options;
  const FetchHooks* hooks;
  CURL* curl;
  std::vector<std::uint8_t> body;
  bool started = false;
  bool tooLarge = false;
  long refusedStatus = 0;
};

void announceStart(Transfer& t) {
  if (t.started) return;
  t.started = true;
  if (!t.hooks->started) return;
  // libcurl reports -1 when the length is not known; the hook then gets an empty optional, not 0.
  curl_off_t length = -1;
  curl_easy_getinfo(t.curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
  t.hooks->started(length >= 0 ? std::optional<std::uint64_t>(static_cast<std::uint64_t>(length)) : std::nullopt);
}

std::size_t onData(char* data, std::size_t size, std::size_t count, void* user) {
  auto& t = *static_cast<Transfer*>(user);
  const std::size_t n = size * count;
  long status = 0;
  curl_easy_getinfo(t.curl, CURLINFO_RESPONSE_CODE, &status);
  if (status != 200) {
    t.refusedStatus = status;  // an error page is not worth reading
    return CURL_WRITEFUNC_ERROR;
  }
  // Checked before the bytes are stored, because the announced length may be missing or wrong.
  // With a limit of 1000 and 900 bytes held, 100 more pass and 101 stop the transfer.
  if (t.body.size() + n > t.options->maxBytes) {
    t.tooLarge = true;
    return CURL_WRITEFUNC_ERROR;
  }
  announceStart(t);
  t.body.insert(t.body.end(), data, data + n);
  if (t.hooks->chunk) t.hooks->chunk(n);
  return n;
}

int onProgress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  const auto& t = *static_cast<Transfer*>(user);
  return t.options->cancel != nullptr && t.options->cancel->load() ? 1 : 0;
}

}  // namespace

FetchResult fetch(const std::string& url, const FetchOptions& o, const FetchHooks& hooks) {
  globalInit();
  FetchResult result;
  std::unique_ptr<CURL, CurlDeleter> curl(curl_easy_init());
  if (!curl) {
    result.error = "cannot start a download";
    return result;
  }
  CURL* c = curl.get();
  Transfer t{&o, &hooks, c, {}};
  char errorText[CURL_ERROR_SIZE] = {0};
  const char* protocols = o.httpsOnly ? "https" : "http,https";
  curl_easy_setopt(c, CURLOPT_URL, url.c_str());
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, protocols);
  curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, protocols);
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(c, CURLOPT_MAXREDIRS, 5L);
  // Fetches run on worker threads, where libcurl's signal-based timeouts must not be used.
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT, o.connectTimeoutS);
  // Less than 1 byte per second for stallTimeoutS seconds ends the transfer, while a slow but
  // moving one goes on.
  curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, o.stallTimeoutS);
  curl_easy_setopt(c, CURLOPT_TIMEOUT, o.totalTimeoutS);
  curl_easy_setopt(c, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(o.maxBytes));
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, errorText);
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, onData);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &t);
  // Progress calls are off by default; without this line onProgress would not run and cancel would
  // have no effect.
  curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, onProgress);
  curl_easy_setopt(c, CURLOPT_XFERINFODATA, &t);
  if (!o.userAgent.empty()) curl_easy_setopt(c, CURLOPT_USERAGENT, o.userAgent.c_str());
  // The pin replaces the system's CAs for its host only, so nothing is followed from
  // there to another host.
  curl_blob pin{const_cast<char*>(o.pinnedCertificatePem.data()), o.pinnedCertificatePem.size(), CURL_BLOB_COPY};
  if (!o.pinnedCertificatePem.empty() && hostOf(url) == o.pinnedHost) {
    curl_easy_setopt(c, CURLOPT_CAINFO_BLOB, &pin);
    curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L);
  }

  const CURLcode code = curl_easy_perform(c);
  long status = 0;
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
  // A refusal in onData ends as a write error, so its recorded reason is tested before the curl
  // code. The second half catches answers with a status other than 200 that had no body to pass to
  // onData.
  if (t.refusedStatus != 0 || (code == CURLE_OK && status != 200)) {
    result.error = "download of " + url + " answered " + std::to_string(t.refusedStatus ? t.refusedStatus : status);
  } else if (t.tooLarge || code == CURLE_FILESIZE_EXCEEDED) {
    result.error = "the answer of " + url + " is larger than " + std::to_string(o.maxBytes) + " bytes";
  } else if (code != CURLE_OK) {
    result.error =
        std::string("download of ") + url + " failed: " + (*errorText ? errorText : curl_easy_strerror(code));
  } else {
    result.ok = true;
    result.body = std::move(t.body);
  }
  return result;
}

}  // namespace orvani::update
