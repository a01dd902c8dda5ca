/*
 * Checks the lag arithmetic and the choice of offsets against small statistics documents built as
 * text. Partition writes one partition entry and Document wraps the entries of one topic, so a
 * test states just the offsets it cares about. The cases cover the order in which positions and
 * ends are tried, ends supplied from outside the document, several topics at once, and input of
 * the wrong shape.
 */
#include "pkg/kafka/lag.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/textfmt/textfmt.h"

namespace kafka {
namespace {

// One partition object as librdkafka 2.0 writes it, with the offsets that
// matter here; -1001 is its "invalid offset".
std::string Partition(int id, bool desired, long long lo, long long hi, long long ls, long long committed,
                      long long stored) {
  // Gives a key with its object and no outer braces, so that several entries can be joined with ",
  // " into one partitions object.
  return textfmt::Sprintf(
      "\"%d\": {\"partition\": %d, \"desired\": %v, \"fetch_state\": \"active\", \"lo_offset\": %d, "
      "\"hi_offset\": %d, \"ls_offset\": %d, \"committed_offset\": %d, \"stored_offset\": %d, "
      "\"consumer_lag\": -1, \"consumer_lag_stored\": -1}",
      id, id, desired, lo, hi, ls, committed, stored);
}

std::string Document(const std::string& topic, const std::string& partitions) {
  return R"({"name": "rdkafka#consumer-1", "type": "consumer", "brokers": {}, "topics": {")" + topic +
         R"(": {"topic": ")" + topic + R"(", "partitions": {)" + partitions + "}}}}";
}

TEST(LagFromStatistics, PositionIsTheStoredThenTheCommittedThenTheStartOffset) {
  constexpr long long kInvalid = -1001;
  struct Case {
    const char* name;
    std::string partition;
    std::vector<metrics::PartitionLag> want;
  };
  // Each lag is the end minus the first known position: partition 0 gives 50 - 20 = 30 from the
  // stored offset, partition 1 gives 50 - 10 = 40 from the committed one, and partition 2 gives 50
  // - 5 = 45 from the start. Partition 5 takes the stable offset as its end, 45 - 10 = 35.
  const Case cases[] = {
      {"stored offset of the last handled message", Partition(0, true, 0, 50, 50, 10, 20), {{"t", 0, 30}}},
      {"committed before this member handled any", Partition(1, true, 0, 50, 50, 10, kInvalid), {{"t", 1, 40}}},
      {"new group: from the oldest message", Partition(2, true, 5, 50, 50, kInvalid, kInvalid), {{"t", 2, 45}}},
      {"drained", Partition(3, true, 0, 50, 50, 50, 50), {{"t", 3, 0}}},
      {"end seen before the stored offset moved past it", Partition(4, true, 0, 40, 40, 30, 50), {{"t", 4, 0}}},
      {"last stable offset before the high watermark", Partition(5, true, 0, 50, 45, 10, 10), {{"t", 5, 35}}},
      {"high watermark when the stable offset is unknown", Partition(6, true, 0, 50, kInvalid, 10, 10),
       {{"t", 6, 40}}},
      {"end not fetched yet", Partition(7, true, 0, kInvalid, kInvalid, 10, 10), {}},
      {"nothing known about the position", Partition(8, true, kInvalid, 50, 50, kInvalid, kInvalid), {}},
      {"not assigned", Partition(9, false, 0, 50, 50, 10, 10), {}},
      {"librdkafka's internal partition", Partition(-1, false, kInvalid, kInvalid, kInvalid, kInvalid, kInvalid),
       {}},
  };
  // No ends are passed, so the document's own offsets decide every case.
  for (const Case& c : cases) {
    EXPECT_EQ(LagFromStatistics(Document("t", c.partition)), c.want) << c.name;
  }
}

TEST(LagFromStatistics, TheBrokersEndWinsOverTheFetchedOne) {
  constexpr long long kInvalid = -1001;
  const std::string doc = Document("t", Partition(0, true, 0, 50, 50, 10, 20) + ", " +
                                            Partition(1, true, 0, 50, 45, 10, 10) + ", " +
                                            Partition(2, true, 0, kInvalid, kInvalid, 10, 10) + ", " +
                                            Partition(3, false, 0, 50, 50, 10, 10));
  // 0: fetching stopped at 50 while the partition grew to 900; 1: no end
  // from the broker, the document's; 2: known only to the broker; 3: not
  // assigned; another topic's end is no end of this one.
  const PartitionEnds ends = {{{"t", 0}, 900}, {{"t", 2}, 70}, {{"t", 3}, 99}, {{"u", 1}, 1000}};
  auto got = LagFromStatistics(doc, ends);
  // Sorted so that the comparison does not depend on the order in which the document's partitions
  // are walked; its keys are strings, and as strings "10" comes before "2".
  std::sort(got.begin(), got.end(), [](const auto& x, const auto& y) { return x.partition < y.partition; });
  // 900 - 20 = 880 with the broker's end, 45 - 10 = 35 with the document's stable offset, and 70 -
  // 10 = 60 where the document has no end at all. Partition 3 has an end in the map but is not
  // desired, so it does not appear.
  EXPECT_EQ(got, (std::vector<metrics::PartitionLag>{{"t", 0, 880}, {"t", 1, 35}, {"t", 2, 60}}));
  auto assigned = AssignedInStatistics(doc);
  std::sort(assigned.begin(), assigned.end());
  EXPECT_EQ(assigned, (std::vector<TopicPartition>{{"t", 0}, {"t", 1}, {"t", 2}}));
  EXPECT_TRUE(AssignedInStatistics("not json").empty());
}

TEST(LagFromStatistics, EveryAssignedPartitionOfEveryTopic) {
  const std::string doc = R"({"topics": {"a": {"partitions": {)" + Partition(0, true, 0, 9, 9, 4, 4) + ", " +
                          Partition(1, true, 0, 3, 3, 3, 3) + R"(}}, "b": {"partitions": {)" +
                          Partition(0, true, 0, 7, 7, 1, 2) + "}}}}";
  auto got = LagFromStatistics(doc);
  std::sort(got.begin(), got.end(), [](const auto& x, const auto& y) {
    return std::tie(x.topic, x.partition) < std::tie(y.topic, y.partition);
  });
  // Partition 0 exists in both topics and must stay two entries: 9 - 4 = 5 for "a", and 7 - 2 = 5
  // for "b", where the stored offset 2 is used before the committed 1.
  EXPECT_EQ(got, (std::vector<metrics::PartitionLag>{{"a", 0, 5}, {"a", 1, 0}, {"b", 0, 5}}));
}

TEST(LagFromStatistics, ADocumentThatDoesNotFitGivesNothing) {
  // The documents fail at different depths: some do not parse, some have an array or a number
  // where an object is needed, and the last gives its partition id as a string, which Offset reads
  // as -1.
  for (const char* doc : {"", "not json", "[]", R"({"topics": []})", R"({"topics": {"t": {"partitions": 3}}})",
                          R"({"topics": {"t": {"partitions": {"0": {"partition": "0", "desired": true}}}}})"}) {
    // Returning at all is part of the check, since an exception from the JSON library would fail
    // the test.
    EXPECT_TRUE(LagFromStatistics(doc).empty()) << doc;
  }
}

}  // namespace
}  // namespace kafka
