// The network module: libcurl's calls for Http.cpp, handed over as one table.

#include "platform/net/CurlCalls.h"

extern "C" __attribute__((visibility("default"))) const void* lumra_curl_calls(int version) {
    static const lumra::CurlCalls calls{
        &curl_global_init,  &curl_url,          &curl_url_set,         &curl_url_get,           &curl_url_cleanup,
        &curl_free,         &curl_easy_init,    &curl_easy_setopt,     &curl_easy_getinfo,      &curl_easy_cleanup,
        &curl_easy_strerror, &curl_slist_append, &curl_slist_free_all, &curl_multi_init,        &curl_multi_add_handle,
        &curl_multi_remove_handle, &curl_multi_perform, &curl_multi_info_read, &curl_multi_poll, &curl_multi_wakeup,
    };
    return version == lumra::CurlCalls::version ? &calls : nullptr;
}
