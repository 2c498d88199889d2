// An EWrapper for the fuzzers whose callbacks read every argument, so AddressSanitizer
// sees each byte the decoder hands over. Records go back through their own field lists
// with a Writer: that reads every member and needs no second list of them here.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "tws/fields/all.h"
#include "tws/messages/ewrapper.h"
#include "tws/wire/writer.h"

namespace tws::fuzz {

// Feeds whatever a callback receives through a Writer and mixes the resulting bytes into one
// running digest. Callbacks whose arguments match a decode record rebuild that record and pass it
// to put() with its field list; those with a few loose numbers or strings use ints() or text().
// These helpers share one cycle on w_: begin a payload, write the values, then fold it into
// digest_. The digest carries over from callback to callback, so it depends on their order as well
// as their contents.
class TouchingWrapper : public EWrapper {
 public:
  // A digest of everything seen, kept so the reads cannot be optimised away.
  std::size_t digest() const { return digest_; }

  // Written out by hand because the callback carries three separate flags, while fields::TickPrice
  // keeps them as bits of attrMask. Writing each flag on its own means that each bool is read from
  // the caller's TickAttrib.
  void tickPrice(TickerId id, TickType field, double price, const TickAttrib& a) override {
    w_.begin();
    w_(static_cast<long>(id));
    w_(field);
    w_(price);
    w_(a.canAutoExecute);
    w_(a.pastLimit);
    w_(a.preOpen);
    fold();
  }
  void tickSize(TickerId id, TickType field, Decimal size) override {
    // The leading constant fills a member the callback has no argument for; the rest follow in the
    // record's own member order. This is positional initialisation, so a member added or moved in
    // the record must be matched here and in the similar callbacks below. The record is a named
    // local because put() needs a non-const lvalue.
    fields::TickSize m{6, id, field, size};
    put(m, fields::tick_size_fields<wire::Writer>);
  }
  void tickString(TickerId id, TickType t, const std::string& v) override {
    fields::TickString m{6, id, t, v};
    put(m, fields::tick_string_fields<wire::Writer>);
  }
  void tickGeneric(TickerId id, TickType t, double v) override {
    fields::TickGeneric m{6, id, t, v};
    put(m, fields::tick_generic_fields<wire::Writer>);
  }
  void tickSnapshotEnd(int id) override { ints(id); }
  void tickReqParams(int id, double min_tick, const std::string& bbo, int perms) override {
    fields::TickReqParams m{id, min_tick, bbo, perms};
    put(m, fields::tick_req_params_fields<wire::Writer>);
  }
  void marketDataType(TickerId id, int t) override { ints(static_cast<long long>(id), t); }
  void orderStatus(OrderId id, const std::string& status, Decimal filled, Decimal remaining,
                   double avg, long long perm_id, int parent_id, double last, int client_id,
                   const std::string& why_held, double mkt_cap) override {
    fields::OrderStatus m{id,        status, filled,    remaining, avg,    perm_id,
                          parent_id, last,   client_id, why_held,  mkt_cap};
    put(m, fields::order_status_fields<wire::Writer>);
  }
  void openOrder(OrderId id, const Contract& c, const Order& o, const OrderState& s) override {
    // OpenOrder has no member of its own for the id, so the id argument is folded separately,
    // before the record. Without this line the argument itself would go unread, even though the
    // decoder takes it from the order.
    ints(static_cast<long long>(id));
    fields::OpenOrder m{c, o, s};
    put(m, fields::open_order_fields<wire::Writer>);
  }
  // With no argument to read, a constant is folded instead, so the call still moves the digest.
  // This one, completedOrdersEnd and positionEnd use 0, 1 and 2 so that they differ from one
  // another.
  void openOrderEnd() override { ints(0); }
  void completedOrder(const Contract& c, const Order& o, const OrderState& s) override {
    fields::CompletedOrder m{c, o, s};
    put(m, fields::completed_order_fields<wire::Writer>);
  }
  void completedOrdersEnd() override { ints(1); }
  void execDetails(int id, const Contract& c, const Execution& e) override {
    fields::ExecutionData m{id, c, e};
    put(m, fields::execution_data_fields<wire::Writer>);
  }
  void execDetailsEnd(int id) override { ints(id); }
  void commissionAndFeesReport(const CommissionAndFeesReport& r) override {
    fields::CommissionAndFees m{1, r};
    put(m, fields::commission_and_fees_fields<wire::Writer>);
  }
  void updateAccountValue(const std::string& key, const std::string& val,
                          const std::string& currency, const std::string& account) override {
    fields::AccountValue m{2, key, val, currency, account};
    put(m, fields::account_value_fields<wire::Writer>);
  }
  void updatePortfolio(const Contract& c, Decimal position, double price, double value, double cost,
                       double unrealized, double realized, const std::string& account) override {
    fields::PortfolioValue m{8, c, position, price, value, cost, unrealized, realized, account};
    put(m, fields::portfolio_value_fields<wire::Writer>);
  }
  void updateAccountTime(const std::string& t) override { text(t); }
  void accountDownloadEnd(const std::string& account) override { text(account); }
  void accountSummary(int id, const std::string& account, const std::string& tag,
                      const std::string& value, const std::string& currency) override {
    fields::AccountSummary m{1, id, account, tag, value, currency};
    put(m, fields::account_summary_fields<wire::Writer>);
  }
  void accountSummaryEnd(int id) override { ints(id); }
  void position(const std::string& account, const Contract& c, Decimal pos,
                double avg_cost) override {
    fields::Position m{3, account, c, pos, avg_cost};
    put(m, fields::position_fields<wire::Writer>);
  }
  void positionEnd() override { ints(2); }
  void accountUpdateMulti(int id, const std::string& account, const std::string& model,
                          const std::string& key, const std::string& value,
                          const std::string& currency) override {
    fields::AccountUpdateMulti m{1, id, account, model, key, value, currency};
    put(m, fields::account_update_multi_fields<wire::Writer>);
  }
  void accountUpdateMultiEnd(int id) override { ints(id); }
  void pnl(int id, double daily, double unrealized, double realized) override {
    fields::PnL m{id, daily, unrealized, realized};
    put(m, fields::pnl_fields<wire::Writer>);
  }
  void pnlSingle(int id, Decimal pos, double daily, double unrealized, double realized,
                 double value) override {
    fields::PnLSingle m{id, pos, daily, unrealized, realized, value};
    put(m, fields::pnl_single_fields<wire::Writer>);
  }
  void managedAccounts(const std::string& accounts) override { text(accounts); }
  void contractDetails(int id, const ContractDetails& d) override {
    fields::ContractData m{id, d};
    put(m, fields::contract_data_fields<wire::Writer>);
  }
  void contractDetailsEnd(int id) override { ints(id); }
  void historicalData(TickerId id, const BarData& bar) override {
    fields::HistoricalDataUpdate m{id, bar};
    put(m, fields::historical_data_update_fields<wire::Writer>);
  }
  void historicalDataEnd(int id, const std::string& start, const std::string& end) override {
    ints(id);
    text(start);
    text(end);
  }
  // Both callbacks take the same arguments, so an update leaves the same mark in the digest as a
  // historical bar with equal contents.
  void historicalDataUpdate(TickerId id, const BarData& bar) override { historicalData(id, bar); }
  void realtimeBar(TickerId id, long time, double open, double high, double low, double close,
                   Decimal volume, Decimal wap, int count) override {
    fields::RealTimeBar m{3, id, time, open, high, low, close, volume, wap, count};
    put(m, fields::real_time_bar_fields<wire::Writer>);
  }
  void nextValidId(OrderId id) override { ints(static_cast<long long>(id)); }
  void currentTime(long time) override { ints(static_cast<long long>(time)); }
  void error(int id, long long time, int code, const std::string& message,
             const std::string& json) override {
    // Uses all three slots of ints(), whose long long parameters hold the time stamp without
    // narrowing. The two strings then get a payload and a fold each.
    ints(id, time, code);
    text(message);
    text(json);
  }

 private:
  // The list is a field list instantiated for Writer, and its record type must agree with m. It
  // takes M by non-const reference because the same lists also fill records when the decoder runs
  // them with a Reader. Passing kMaxClientVersion makes the list choose its fields as for that
  // version, whatever version the decoder under test was given.
  template <class M>
  void put(M& m, void (*list)(wire::Writer&, M&, int)) {
    w_.begin();
    list(w_, m, kMaxClientVersion);
    fold();
  }
  // Unused slots are written as 0, so ints(7) and ints(7, 0, 0) fold the same bytes.
  void ints(long long a, long long b = 0, long long c = 0) {
    w_.begin();
    w_(a);
    w_(b);
    w_(c);
    fold();
  }
  void text(const std::string& t) {
    w_.begin();
    w_(t);
    fold();
  }
  // Call it once after each payload is written, before the next begin(). Each byte multiplies the
  // old digest by 131 and is then added: from 0, bytes 1 and 2 give 1, then 1 * 131 + 2 = 133,
  // while 2 and 1 give 263. Overflow simply wraps, since std::size_t is unsigned. Reading as
  // unsigned char keeps bytes above 127 from being added as negative values.
  void fold() {
    for (unsigned char ch : w_.payload()) digest_ = digest_ * 131 + ch;
  }

  // One writer serves all callbacks, so its payload must be folded before another helper begins a
  // new one.
  wire::Writer w_;
  std::size_t digest_ = 0;
};

}  // namespace tws::fuzz
