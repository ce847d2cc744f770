// The simulated J1939 node against a tool built from the value library, on a real virtual channel:
// address claims, answers to requests by single frame, RTS/CTS and BAM, refusals, and long answers
// queued behind one another.
#include "sim/sim_j1939_node.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>

#include "j1939_tool.h"
#include "sim/sim_host.h"

namespace corvel::sim {
namespace {

using namespace corvel::j1939;
using test::J1939Tool;

constexpr int NODE = 0x80;

std::vector<uint8_t> data_of(const PDU& pdu) {
  return {pdu.data().begin(), pdu.data().end()};
}

std::vector<uint8_t> counting(std::size_t n) {
  std::vector<uint8_t> out(n);
  std::iota(out.begin(), out.end(), uint8_t{0});
  return out;
}

auto pgn_from(uint32_t pgn, int sa) {
  return [=](const PDU& p) { return p.pgn() == pgn && p.sa() == sa; };
}

int count_control(const std::vector<PDU>& log, TP_CMControlByte control, int sa) {
  int n = 0;
  for (const auto& p : log)
    if (p.pf() == J1939_PF_TP_CM && p.sa() == sa && p.data()[0] == static_cast<uint8_t>(control))
      ++n;
  return n;
}

class SimJ1939NodeTest : public ::testing::Test {
 protected:
  static std::string channel() {
    return std::string("node_") + ::testing::UnitTest::GetInstance()->current_test_info()->name();
  }

  void SetUp() override {
    node->set_tp_interval(0.001);  // long answers in a fraction of a second
    host.add(node);
    auto claim = tool.wait_for(pgn_from(J1939_PGN_ADDRESS_CLAIMED, NODE));
    ASSERT_TRUE(claim);
  }

  const NAME name{
      NAME::Fields{.identity = 4242, .manufacturer_code = 321, .arbitrary_address_capable = true}};
  J1939Tool tool{channel()};
  SimHost host{channel()};
  std::shared_ptr<SimJ1939Node> node = std::make_shared<SimJ1939Node>("node", NODE, name);
};

TEST_F(SimJ1939NodeTest, ClaimsItsAddressWhenStartedAndWhenAsked) {
  const auto start_claim = tool.log().front();
  EXPECT_EQ(start_claim.can_id(), 0x18EEFF80u);
  EXPECT_EQ(NAME::from_bytes(start_claim.data()).name64(), name.name64());
  for (int destination : {NODE, J1939_ADDR_GLOBAL}) {
    tool.request(J1939_PGN_ADDRESS_CLAIMED, destination);
    auto claim = tool.wait_for(pgn_from(J1939_PGN_ADDRESS_CLAIMED, NODE));
    ASSERT_TRUE(claim) << "request to " << destination;
    EXPECT_EQ(data_of(*claim), data_of(start_claim));
  }
}

TEST_F(SimJ1939NodeTest, ShortAnswerIsOneFrame) {
  node->set_response(J1939_PGN_EH, {1, 2, 3, 4, 5, 6, 7, 8});
  tool.request(J1939_PGN_EH, NODE);
  auto answer = tool.wait_for(pgn_from(J1939_PGN_EH, NODE));
  ASSERT_TRUE(answer);
  EXPECT_FALSE(answer->is_tp());
  EXPECT_EQ(answer->can_id(), 0x18FEB180u);
  EXPECT_EQ(data_of(*answer), (std::vector<uint8_t>{1, 2, 3, 4, 5, 6, 7, 8}));
}

TEST_F(SimJ1939NodeTest, LongestAnswerGoesByRtsCtsToTheRequesterAndByBamToAll) {
  const auto soft = counting(J1939_TP_MAX_BYTES);
  node->set_response(J1939_PGN_SOFT, soft);

  tool.request(J1939_PGN_SOFT, NODE);
  auto direct = tool.wait_for(pgn_from(J1939_PGN_SOFT, NODE));
  ASSERT_TRUE(direct);
  EXPECT_TRUE(direct->is_tp());
  EXPECT_EQ(data_of(*direct), soft);
  EXPECT_EQ(count_control(tool.log(), TP_CMControlByte::RTS, NODE), 1);
  EXPECT_EQ(count_control(tool.log(), TP_CMControlByte::BAM, NODE), 0);

  tool.request(J1939_PGN_SOFT, J1939_ADDR_GLOBAL);
  auto broadcast = tool.wait_for(pgn_from(J1939_PGN_SOFT, NODE));
  ASSERT_TRUE(broadcast);
  EXPECT_EQ(data_of(*broadcast), soft);
  EXPECT_EQ(count_control(tool.log(), TP_CMControlByte::BAM, NODE), 1);
  EXPECT_EQ(count_control(tool.log(), TP_CMControlByte::RTS, NODE), 1);
}

TEST_F(SimJ1939NodeTest, DefaultIdentificationAnswersAndTwoLongAnswersInARow) {
  // Both answers are long and for the same requester: the second waits for the first session.
  tool.request(J1939_PGN_SOFT, NODE);
  tool.request(J1939_PGN_ECUID, NODE);
  auto soft = tool.wait_for(pgn_from(J1939_PGN_SOFT, NODE));
  auto ecuid = tool.wait_for(pgn_from(J1939_PGN_ECUID, NODE));
  ASSERT_TRUE(soft && ecuid);
  EXPECT_EQ(data_of(*soft), *node->response(J1939_PGN_SOFT));
  EXPECT_EQ(soft->data()[0], 1) << "one software identification field";
  const std::string ecu_text(ecuid->data().begin(), ecuid->data().end());
  EXPECT_EQ(ecu_text, "SIM-1000*4242*BENCH*SIM*CORVEL*");
  for (const auto& c : tool.ended()) EXPECT_EQ(c.abort_code, TP_CMAbortReason::OK);
  // The second announcement came only after every packet of the first message.
  std::vector<int> kinds;  // 0 for an RTS, 1 for a data packet
  for (const auto& p : tool.log())
    if (p.sa() == NODE && p.pf() == J1939_PF_TP_DT)
      kinds.push_back(1);
    else if (p.sa() == NODE && p.pf() == J1939_PF_TP_CM)
      kinds.push_back(0);
  const std::size_t first_packets = (soft->data().size() + 6) / 7;
  ASSERT_GT(kinds.size(), first_packets + 1);
  EXPECT_EQ(std::count(kinds.begin(), kinds.begin() + 1 + first_packets, 0), 1);
  EXPECT_EQ(kinds[first_packets + 1], 0);
}

TEST_F(SimJ1939NodeTest, UnknownRequestToTheNodeIsRefusedAndOthersRequestsAreLeftAlone) {
  tool.request(0xFECA, NODE);  // DM1: no contents
  auto nack = tool.wait_for_pf(J1939_PF_ACKNOWLEDGE);
  ASSERT_TRUE(nack);
  EXPECT_EQ(nack->sa(), NODE);
  EXPECT_EQ(data_of(*nack), (std::vector<uint8_t>{1, 0xFF, 0xFF, 0xFF, 39, 0xCA, 0xFE, 0x00}));

  // A request to all for it, and a request to another node, get nothing: the next PDU from the
  // node is the answer to the request after them.
  tool.request(0xFECA, J1939_ADDR_GLOBAL);
  tool.request(J1939_PGN_EH, 0x81);
  tool.request(J1939_PGN_EH, NODE);
  auto next = tool.wait_for([](const PDU& p) { return p.sa() == NODE; });
  ASSERT_TRUE(next);
  EXPECT_EQ(next->pgn(), J1939_PGN_EH);
}

}  // namespace
}  // namespace corvel::sim
