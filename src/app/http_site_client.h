// The site check's HTTP client over the real request object.
#pragma once

#include <memory>

#include "engine/site_client.h"

namespace qp {

// A SiteClient that owns one HttpRequest; a SiteClientFactory for the monitor.
std::unique_ptr<SiteClient> MakeHttpSiteClient();

}  // namespace qp
