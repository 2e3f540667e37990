// Shards of a site list: N instances started on the same list, each with its own shard number,
// check every address exactly once between them.
//
// The rule, so that anyone can compute it: an address is the piece of the list as the user wrote
// it, trimmed of blanks (half- and full-width; a tab belongs to the address), in UTF-8. Its hash
// is 64-bit FNV-1a over those bytes; it belongs to shard (hash mod N) + 1, numbered 1 to N.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace qp {

// 64-bit FNV-1a of `bytes`.
uint64_t AddressHash(std::string_view bytes);

// The shard (1..shards) of an address given in UTF-8.
int ShardOfAddress(std::string_view utf8Address, int shards);

// The site list text (the system's text, CR LF between lines) with only the addresses of shard
// `shard` of `shards`, one per line, in their order.
std::string KeepShard(std::string_view siteListText, int shard, int shards);

}  // namespace qp
