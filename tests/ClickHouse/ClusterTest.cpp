// A Distributed table over the three servers of scripts/clickhouse, each a
// shard: rows inserted through one server land on the shard their key
// names, and every server answers for all of them.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "ClickHouseClient.h"
#include "RowBinary.h"
#include "TestServers.h"

namespace {

class ClusterTest : public ClickHouseTest {};

struct Line {
  uint32_t id;
  std::string site;
  uint64_t bytes;
};

Line MakeLine(uint32_t id) { return {id, "site" + std::to_string(id * 7 % 13) + ".example", uint64_t(id) * 3 + 1}; }

TEST_F(ClusterTest, DistributedTableOverThreeShards) {
  const size_t shards = servers_->servers.size();
  ASSERT_EQ(shards, 3u) << "scripts/clickhouse starts three servers for the tests";
  for (size_t i = 0; i < shards; ++i) {
    ASSERT_TRUE(Exec("CREATE TABLE lines_local (id UInt32, site String, bytes UInt64) "
                     "ENGINE = MergeTree ORDER BY (site, id)",
                     i));
    ASSERT_TRUE(Exec("CREATE TABLE lines AS lines_local ENGINE = Distributed(" + servers_->cluster + ", " + db_ +
                         ", lines_local, id)",
                     i));
  }
  const uint32_t kLines = 30000;
  uint32_t next = 0;
  ClickHouseStatus status = Client(0).Insert(
      "lines", {}, "RowBinary",
      [&](std::string& batch) {
        RowBinaryWriter w(batch);
        for (int i = 0; i < 5000 && next < kLines; ++i, ++next) {
          Line line = MakeLine(next);
          w.UInt32(line.id);
          w.String(line.site);
          w.UInt64(line.bytes);
        }
        return next < kLines;
      },
      {{"insert_distributed_sync", "1"}});
  ASSERT_TRUE(status.Ok()) << status.message;

  // The model: the same lines counted here.
  std::map<std::string, std::pair<uint64_t, uint64_t>> bySite;  // lines, bytes
  uint64_t totalBytes = 0;
  for (uint32_t id = 0; id < kLines; ++id) {
    Line line = MakeLine(id);
    bySite[line.site].first += 1;
    bySite[line.site].second += line.bytes;
    totalBytes += line.bytes;
  }
  std::string expectedGroups;
  for (const auto& [site, counts] : bySite) {
    expectedGroups += site + "\t" + std::to_string(counts.first) + "\t" + std::to_string(counts.second) + "\n";
  }

  // Shard k (from 0) holds the lines whose id is k modulo 3, and only them.
  for (size_t i = 0; i < shards; ++i) {
    SCOPED_TRACE(testing::Message() << "shard " << i + 1);
    EXPECT_EQ(Select("SELECT count(), countIf(id % 3 != " + std::to_string(i) + ") FROM lines_local", "TabSeparated", i),
              std::to_string(kLines / 3) + "\t0\n");
  }
  // Every server answers for the whole table.
  for (size_t i = 0; i < shards; ++i) {
    SCOPED_TRACE(testing::Message() << "through server " << i + 1);
    EXPECT_EQ(Select("SELECT count(), sum(bytes) FROM lines", "TabSeparated", i),
              std::to_string(kLines) + "\t" + std::to_string(totalBytes) + "\n");
    EXPECT_EQ(Select("SELECT site, count(), sum(bytes) FROM lines GROUP BY site ORDER BY site", "TabSeparated", i),
              expectedGroups);
  }
}

// Rows written straight into each shard's own table are read together
// through the Distributed table.
TEST_F(ClusterTest, RowsPutOnEachShardReadTogether) {
  const size_t shards = servers_->servers.size();
  ASSERT_EQ(shards, 3u);
  for (size_t i = 0; i < shards; ++i) {
    ASSERT_TRUE(Exec("CREATE TABLE t_local (shard UInt8, n UInt32) ENGINE = MergeTree ORDER BY n", i));
    ClickHouseStatus status = Client(i).Insert("t_local", {}, "RowBinary", [i](std::string& batch) {
      RowBinaryWriter w(batch);
      for (uint32_t n = 0; n < 100 * (i + 1); ++n) {
        w.UInt8(uint8_t(i + 1));
        w.UInt32(n);
      }
      return false;
    });
    ASSERT_TRUE(status.Ok()) << status.message;
  }
  ASSERT_TRUE(Exec("CREATE TABLE t AS t_local ENGINE = Distributed(" + servers_->cluster + ", " + db_ + ", t_local)", 1));
  EXPECT_EQ(Select("SELECT shard, count() FROM t GROUP BY shard ORDER BY shard", "TabSeparated", 1),
            "1\t100\n2\t200\n3\t300\n");
}

}  // namespace
