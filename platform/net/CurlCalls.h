#pragma once
// What the network module (lib/lumra/lumra-net.so, linked with libcurl) gives
// the program: libcurl's calls, typed by its own headers. Http.cpp loads the
// module on the first request or location check through PrivateModule, so
// start-up does not load libcurl and the score of libraries it brings.

#include <curl/curl.h>

#include <filesystem>
#include <optional>
#include <string>

namespace lumra {

struct CurlCalls {
    // Changed whenever these calls change: a module built for another
    // version refuses to answer.
    static constexpr int version = 1;
    static constexpr const char* file = "lumra-net.so";
    static constexpr const char* entry = "lumra_curl_calls";

    decltype(&curl_global_init) globalInit;
    decltype(&curl_url) url;
    decltype(&curl_url_set) urlSet;
    decltype(&curl_url_get) urlGet;
    decltype(&curl_url_cleanup) urlCleanup;
    decltype(&curl_free) free;
    decltype(&curl_easy_init) easyInit;
    decltype(&curl_easy_setopt) easySetopt;
    decltype(&curl_easy_getinfo) easyGetinfo;
    decltype(&curl_easy_cleanup) easyCleanup;
    decltype(&curl_easy_strerror) easyStrerror;
    decltype(&curl_slist_append) slistAppend;
    decltype(&curl_slist_free_all) slistFreeAll;
    decltype(&curl_multi_init) multiInit;
    decltype(&curl_multi_add_handle) multiAddHandle;
    decltype(&curl_multi_remove_handle) multiRemoveHandle;
    decltype(&curl_multi_perform) multiPerform;
    decltype(&curl_multi_info_read) multiInfoRead;
    decltype(&curl_multi_poll) multiPoll;
    decltype(&curl_multi_wakeup) multiWakeup;

    // The loaded module's calls, or null with `why` (said once in the log).
    static const CurlCalls* get(std::string* why = nullptr);
    // Tests: load the module from `folder` instead (nullopt: the program's own).
    static void lookInForTests(std::optional<std::filesystem::path> folder);
};

}  // namespace lumra

// The module's one export.
extern "C" const void* lumra_curl_calls(int version);
