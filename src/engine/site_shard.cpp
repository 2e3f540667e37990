#include "engine/site_shard.h"

#include "engine/run_loop.h"
#include "text/text_codec.h"

namespace qp {

uint64_t AddressHash(std::string_view bytes) {
  uint64_t hash = 0xcbf29ce484222325ULL;
  for (unsigned char c : bytes) {
    hash ^= c;
    hash *= 0x100000001b3ULL;
  }
  return hash;
}

int ShardOfAddress(std::string_view utf8Address, int shards) {
  if (shards <= 1) return 1;
  return static_cast<int>(AddressHash(utf8Address) % static_cast<uint64_t>(shards)) + 1;
}

std::string KeepShard(std::string_view siteListText, int shard, int shards) {
  std::string kept;
  // The rows are made by the run's own reading of the list, so the shard holds what a run of the
  // whole list would check. The hash is of the UTF-8 form: a list saved as GBK and the same list
  // saved as UTF-8 split alike.
  for (const std::string& address : SiteAddresses(siteListText)) {
    if (ShardOfAddress(TextToUtf8ForDisplay(address), shards) != shard) continue;
    if (!kept.empty()) kept += "\r\n";
    kept += address;
  }
  return kept;
}

}  // namespace qp
