// libcurl's result codes as the fetcher's reasons.
#pragma once

#include <curl/curl.h>

#include "http/FetchResult.h"

namespace zarn::http {

FetchError FetchErrorFromCurl(CURLcode code);

}  // namespace zarn::http
