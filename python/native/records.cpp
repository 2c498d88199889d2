// The framework's records and enumerations as Python classes: fields under their framework
// names, construction by keyword (unnamed fields keep their defaults), the framework's text
// form as repr, equality by value. Order and AccountBalance are live records (Live<T>): the
// object handed to or returned by a gateway is the record its callback thread updates, and
// every read or write of a field takes the record's lock.
#include <pybind11/stl.h>

#include <string>
#include <utility>
#include <vector>

#include "python/native/bindings.h"
#include "python/native/casters.h"
#include "velkor_trader/enums.h"
#include "velkor_trader/live.h"
#include "velkor_trader/records.h"
#include "velkor_trader/security.h"

namespace py = pybind11;
using namespace pybind11::literals;

namespace velkor_trader::python {
namespace {

// Gives a plain value record its shared Python behaviour and returns the class, so the caller can
// chain its constructor and fields. T needs a to_string overload, operator== and a copy
// constructor. pybind11 sets __hash__ to None on a class that gets __eq__ without one, so a record
// cannot be a dict key unless the caller adds __hash__ afterwards, as Security does.
template <class T>
py::class_<T> record(py::module_& m, const char* name) {
  py::class_<T> c(m, name);
  c.def("__repr__", [](const T& r) { return to_string(r); });
  // is_operator makes a comparison with an unrelated type return NotImplemented, so Python answers
  // False instead of raising TypeError.
  c.def(
      "__eq__", [](const T& a, const T& b) { return a == b; }, py::is_operator());
  c.def("__copy__", [](const T& r) { return r; });
  // copy.deepcopy passes its memo and stores the result in it by itself, so the argument is only
  // accepted here. The copy is the C++ value copy that __copy__ makes.
  c.def(
      "__deepcopy__", [](const T& r, py::handle) { return r; }, "memo"_a);
  return c;
}

// The counterpart of record() for Live<T>: it binds the handle, not the bare T, and reaches the
// values through get(). Fields are added separately with live_field.
template <class T>
py::class_<Live<T>> live_record(py::module_& m, const char* name) {
  py::class_<Live<T>> c(m, name);
  c.def("__repr__", [](const Live<T>& r) { return to_string(r.get()); });
  // The two sides are read by separate get() calls, so a gateway update may fall between them.
  // Equality tells of values only; same_record tells of identity.
  c.def(
      "__eq__", [](const Live<T>& a, const Live<T>& b) { return a.get() == b.get(); },
      py::is_operator());
  c.def("same_record", &Live<T>::same_record, "other"_a,
        "Whether both objects are the one live record (not whether their values are equal).");
  // A copy is a record of its own with the values of now: a consistent snapshot.
  c.def("__copy__", [](const Live<T>& r) { return Live<T>(r.get()); });
  c.def(
      "__deepcopy__", [](const Live<T>& r, py::handle) { return Live<T>(r.get()); }, "memo"_a);
  return c;
}

// A field of a live record: each read and write takes the record's lock.
template <class T, class F>
void live_field(py::class_<Live<T>>& c, const char* name, F T::*member) {
  // The getter returns the field by value, copied out while the lock is held. Changing what it
  // returned, as in order.security.code = "X", therefore alters only that copy; to change the
  // record, assign the whole field. A plain record's def_readwrite differs: it hands out a
  // reference into the record.
  c.def_property(
      name, [member](const Live<T>& r) { return r.read([&](const T& v) { return v.*member; }); },
      [member](Live<T>& r, F value) {
        // pybind11 has converted the Python value to F before this runs, so a value of the wrong
        // type raises TypeError with the record untouched. The returned 0 carries nothing and is
        // dropped.
        r.update([&](T& v) {
          v.*member = std::move(value);
          return 0;
        });
      });
}

// Every member under its text form, from the framework's one table of names.
template <class E>
void enumeration(py::module_& m, const char* name) {
  // export_values() is not called, so members are reached through the class only and equal names
  // in two enumerations cannot clash in the module.
  py::enum_<E> e(m, name);
  const auto& names = enum_names<E>().names;
  for (std::size_t at = 0; at < names.size(); ++at) {
    // The position in the table is taken as the enumerator's value: the name at index 2 is bound
    // to static_cast<E>(2). The table must therefore list the enumerators in declaration order,
    // counting from 0 without gaps; a swapped pair would still compile and give each the other's
    // name.
    e.value(std::string(names[at]).c_str(), static_cast<E>(at));
  }
}

// An enumeration must be registered here before a value of it can cross to Python; until then a
// call that takes or returns one raises TypeError.
void bind_enums(py::module_& m) {
  enumeration<Direction>(m, "Direction");
  enumeration<Offset>(m, "Offset");
  enumeration<OrderType>(m, "OrderType");
  enumeration<OrderStatus>(m, "OrderStatus");
  enumeration<TradeMode>(m, "TradeMode");
  enumeration<Exchange>(m, "Exchange");
  enumeration<SecurityKind>(m, "SecurityKind");
}

void bind_securities(py::module_& m) {
  // The hash is worked out from the current values at each call while most fields stay writable,
  // so do not change a Security while it is a key in a dict or set. kind alone is read-only.
  // Defining __lt__ is enough for sorted(), and Python answers a > b by trying b < a.
  record<Security>(m, "Security")
      .def(py::init<SecurityKind, std::string, Exchange, std::string, std::string>(), "kind"_a,
           "code"_a, "exchange"_a, "expiry_date"_a = "", "quote_currency"_a = "")
      .def_readonly("kind", &Security::kind)
      .def_readwrite("code", &Security::code)
      .def_readwrite("exchange", &Security::exchange)
      .def_readwrite("expiry_date", &Security::expiry_date)
      .def_readwrite("quote_currency", &Security::quote_currency)
      .def("__hash__", [](const Security& s) { return std::hash<Security>{}(s); })
      .def(
          "__lt__", [](const Security& a, const Security& b) { return a < b; }, py::is_operator());
  // Naming Security as the base lets the object pass wherever a Security is expected and inherit
  // its fields, repr, equality and hash. The base must be registered first, or the import fails.
  // The constructor takes no kind.
  py::class_<Stock, Security>(m, "Stock")
      .def(py::init<std::string, Exchange, std::string>(), "code"_a, "exchange"_a,
           "quote_currency"_a = "");
  // Here the third positional argument is expiry_date, while in the sibling classes it is
  // quote_currency: a third argument "USD" sets the currency of a Stock but the expiry of a
  // Futures. Keywords avoid the mix-up.
  py::class_<Futures, Security>(m, "Futures")
      .def(py::init<std::string, Exchange, std::string, std::string>(), "code"_a, "exchange"_a,
           "expiry_date"_a = "", "quote_currency"_a = "");
  py::class_<Currency, Security>(m, "Currency")
      .def(py::init<std::string, Exchange, std::string>(), "code"_a, "exchange"_a,
           "quote_currency"_a = "");
  py::class_<Commodity, Security>(m, "Commodity")
      .def(py::init<std::string, Exchange, std::string>(), "code"_a, "exchange"_a,
           "quote_currency"_a = "");
  py::class_<Warrant, Security>(m, "Warrant")
      .def(py::init<std::string, Exchange, std::string>(), "code"_a, "exchange"_a,
           "quote_currency"_a = "");
}

void bind_values(py::module_& m) {
  // The factories in this function fill their structs by position, so the arguments must follow
  // the struct's field order; swapping two neighbouring doubles such as high and low would still
  // compile. Default objects are built once, at import, but each record gets its own copy because
  // the arguments are taken by value. That also means a Stock passed as security is stored as a
  // plain Security.
  record<Bar>(m, "Bar")
      .def(py::init([](DateTime datetime, Security security, double open, double high, double low,
                       double close, double volume) {
             return Bar{datetime, std::move(security), open, high, low, close, volume};
           }),
           "datetime"_a = DateTime{}, "security"_a = Security{}, "open"_a = 0.0, "high"_a = 0.0,
           "low"_a = 0.0, "close"_a = 0.0, "volume"_a = 0.0)
      .def_readwrite("datetime", &Bar::datetime)
      .def_readwrite("security", &Bar::security)
      .def_readwrite("open", &Bar::open)
      .def_readwrite("high", &Bar::high)
      .def_readwrite("low", &Bar::low)
      .def_readwrite("close", &Bar::close)
      .def_readwrite("volume", &Bar::volume);

  // exchange is a field apart from security.exchange, and nothing here ties them: a Quote built
  // with only a security keeps exchange SEHK, whatever the security's own exchange is.
  record<Quote>(m, "Quote")
      .def(py::init([](Security security, Exchange exchange, DateTime datetime, double last_price,
                       double bid_price, double ask_price) {
             return Quote{std::move(security), exchange,  datetime,
                          last_price,          bid_price, ask_price};
           }),
           "security"_a = Security{}, "exchange"_a = Exchange::SEHK, "datetime"_a = DateTime{},
           "last_price"_a = 0.0, "bid_price"_a = 0.0, "ask_price"_a = 0.0)
      .def_readwrite("security", &Quote::security)
      .def_readwrite("exchange", &Quote::exchange)
      .def_readwrite("datetime", &Quote::datetime)
      .def_readwrite("last_price", &Quote::last_price)
      .def_readwrite("bid_price", &Quote::bid_price)
      .def_readwrite("ask_price", &Quote::ask_price);

  // Positionally both prices come first, then both volumes: 10.0, 10.2, 300, 500 means a bid of
  // 10.0 for 300 and an ask of 10.2 for 500.
  record<OrderBook>(m, "OrderBook")
      .def(py::init([](Security security, Exchange exchange, DateTime datetime, double bid_price_1,
                       double ask_price_1, Quantity bid_volume_1, Quantity ask_volume_1) {
             return OrderBook{std::move(security), exchange,     datetime,    bid_price_1,
                              ask_price_1,         bid_volume_1, ask_volume_1};
           }),
           "security"_a = Security{}, "exchange"_a = Exchange::SEHK, "datetime"_a = DateTime{},
           "bid_price_1"_a = 0.0, "ask_price_1"_a = 0.0, "bid_volume_1"_a = 0, "ask_volume_1"_a = 0)
      .def_readwrite("security", &OrderBook::security)
      .def_readwrite("exchange", &OrderBook::exchange)
      .def_readwrite("datetime", &OrderBook::datetime)
      .def_readwrite("bid_price_1", &OrderBook::bid_price_1)
      .def_readwrite("ask_price_1", &OrderBook::ask_price_1)
      .def_readwrite("bid_volume_1", &OrderBook::bid_volume_1)
      .def_readwrite("ask_volume_1", &OrderBook::ask_volume_1);

  record<Deal>(m, "Deal")
      .def(py::init([](Security security, Direction direction, Offset offset, OrderType order_type,
                       DateTime updated_time, double filled_avg_price, Quantity filled_quantity,
                       std::string dealid, std::string orderid) {
             return Deal{std::move(security), direction,         offset,
                         order_type,          updated_time,      filled_avg_price,
                         filled_quantity,     std::move(dealid), std::move(orderid)};
           }),
           "security"_a = Security{}, "direction"_a = Direction::LONG, "offset"_a = Offset::NONE,
           "order_type"_a = OrderType::LIMIT, "updated_time"_a = DateTime{},
           "filled_avg_price"_a = 0.0, "filled_quantity"_a = 0, "dealid"_a = "", "orderid"_a = "")
      .def_readwrite("security", &Deal::security)
      .def_readwrite("direction", &Deal::direction)
      .def_readwrite("offset", &Deal::offset)
      .def_readwrite("order_type", &Deal::order_type)
      .def_readwrite("updated_time", &Deal::updated_time)
      .def_readwrite("filled_avg_price", &Deal::filled_avg_price)
      .def_readwrite("filled_quantity", &Deal::filled_quantity)
      .def_readwrite("dealid", &Deal::dealid)
      .def_readwrite("orderid", &Deal::orderid);
  // For example, deals showing 100 at 10.0 and then 250 at 10.6 mean the second execution was 150
  // at (2650 - 1000) / 150 = 11.0. The text is set afterwards because record() passes no docstring
  // to the class.
  m.attr("Deal").attr("__doc__") =
      "One execution of an order, keyed by its execution id. filled_quantity and "
      "filled_avg_price are the order's cumulative fill and average price after this "
      "execution, not the execution's own: its own size is filled_quantity less that of the "
      "order's previous deal. A correction from TWS replaces the deal it corrects.";

  // Positionally the price comes before the quantity, the reverse of Order. An update_time left
  // out is DateTime{}, not None.
  record<PositionData>(m, "PositionData")
      .def(py::init([](Security security, Direction direction, double holding_price,
                       Quantity quantity, DateTime update_time) {
             return PositionData{std::move(security), direction, holding_price, quantity,
                                 update_time};
           }),
           "security"_a = Security{}, "direction"_a = Direction::LONG, "holding_price"_a = 0.0,
           "quantity"_a = 0, "update_time"_a = DateTime{})
      .def_readwrite("security", &PositionData::security)
      .def_readwrite("direction", &PositionData::direction)
      .def_readwrite("holding_price", &PositionData::holding_price)
      .def_readwrite("quantity", &PositionData::quantity)
      .def_readwrite("update_time", &PositionData::update_time);

  record<CapitalDistribution>(m, "CapitalDistribution").def(py::init<>());
}

void bind_live(py::module_& m) {
  auto order = live_record<Order>(m, "Order");
  // make_live wraps the values in a new live record. An updated_time of None becomes an empty
  // optional. quantity is a double, while filled_quantity is a Quantity.
  order.def(py::init([](Security security, Direction direction, Offset offset, OrderType order_type,
                        double quantity, double price, OrderStatus status, std::string orderid,
                        std::optional<DateTime> updated_time, double filled_avg_price,
                        Quantity filled_quantity) {
              return make_live(Order{std::move(security), direction, offset, order_type, quantity,
                                     price, status, std::move(orderid), updated_time,
                                     filled_avg_price, filled_quantity});
            }),
            "security"_a = Security{}, "direction"_a = Direction::LONG, "offset"_a = Offset::NONE,
            "order_type"_a = OrderType::LIMIT, "quantity"_a = 0.0, "price"_a = 0.0,
            "status"_a = OrderStatus::UNKNOWN, "orderid"_a = "", "updated_time"_a = py::none(),
            "filled_avg_price"_a = 0.0, "filled_quantity"_a = 0);
  // Each access locks on its own, so filled_quantity and filled_avg_price read one after the other
  // may come from either side of an update. Read them from copy.copy(order) when they must belong
  // together.
  live_field(order, "security", &Order::security);
  live_field(order, "direction", &Order::direction);
  live_field(order, "offset", &Order::offset);
  live_field(order, "order_type", &Order::order_type);
  live_field(order, "quantity", &Order::quantity);
  live_field(order, "price", &Order::price);
  live_field(order, "status", &Order::status);
  live_field(order, "orderid", &Order::orderid);
  live_field(order, "updated_time", &Order::updated_time);
  live_field(order, "filled_avg_price", &Order::filled_avg_price);
  live_field(order, "filled_quantity", &Order::filled_quantity);

  auto balance = live_record<AccountBalance>(m, "AccountBalance");
  balance.def(py::init([](double cash, std::map<std::string, double> cash_by_currency,
                          double available_cash, double net_cash_power, double maintenance_margin,
                          double unrealized_pnl, double realized_pnl) {
                return make_live(AccountBalance{cash, std::move(cash_by_currency), available_cash,
                                                net_cash_power, maintenance_margin, unrealized_pnl,
                                                realized_pnl});
              }),
              "cash"_a = 0.0, "cash_by_currency"_a = std::map<std::string, double>{},
              "available_cash"_a = 0.0, "net_cash_power"_a = 0.0, "maintenance_margin"_a = 0.0,
              "unrealized_pnl"_a = 0.0, "realized_pnl"_a = 0.0);
  live_field(balance, "cash", &AccountBalance::cash);
  // Python receives a new dict at each read, so balance.cash_by_currency["USD"] = 5.0 does not
  // reach the record; assign a whole dict instead.
  live_field(balance, "cash_by_currency", &AccountBalance::cash_by_currency);
  live_field(balance, "available_cash", &AccountBalance::available_cash);
  live_field(balance, "net_cash_power", &AccountBalance::net_cash_power);
  live_field(balance, "maintenance_margin", &AccountBalance::maintenance_margin);
  live_field(balance, "unrealized_pnl", &AccountBalance::unrealized_pnl);
  live_field(balance, "realized_pnl", &AccountBalance::realized_pnl);

  // The live position list: indexing and iteration read it as it is at that moment.
  using Positions = Live<std::vector<PositionData>>;
  // Iteration runs over a list taken once at its start, so later updates do not disturb the loop.
  // Counting up to len() locks anew at each step, and an index may be out of range by the time it
  // is used. Equality accepts another PositionList or a plain list of PositionData.
  py::class_<Positions>(m, "PositionList")
      .def(py::init(
               [](std::vector<PositionData> positions) { return make_live(std::move(positions)); }),
           "positions"_a = std::vector<PositionData>{})
      .def("snapshot", &Positions::get, "The positions as they are now, as a list.")
      .def("__len__",
           [](const Positions& p) { return p.read([](const auto& v) { return v.size(); }); })
      .def("__getitem__",
           [](const Positions& p, long index) {
             // The size check and the element copy share one read(), so the list cannot shrink
             // between them. The caller gets a copy; editing it leaves the live list as it was.
             return p.read([&](const std::vector<PositionData>& v) {
               // Made signed because index + size would otherwise be unsigned and the test for at
               // < 0 could never hold.
               const long size = static_cast<long>(v.size());
               // Python's negative indexing: with 3 positions, -1 becomes 2 and -3 becomes 0,
               // while -4 becomes -1 and, like 3, raises IndexError.
               const long at = index < 0 ? index + size : index;
               if (at < 0 || at >= size) throw py::index_error("position index out of range");
               return v[static_cast<std::size_t>(at)];
             });
           })
      .def("__iter__", [](const Positions& p) { return py::iter(py::cast(p.get())); })
      .def("__repr__",
           [](const Positions& p) {
             std::string text = "[";
             for (const auto& position : p.get()) {
               // A length above 1 means something already follows the bracket, so the separator
               // goes only between positions; an empty list gives "[]".
               if (text.size() > 1) text += ", ";
               text += to_string(position);
             }
             return text + "]";
           })
      .def(
          "__eq__", [](const Positions& a, const Positions& b) { return a.get() == b.get(); },
          py::is_operator())
      .def(
          "__eq__",
          [](const Positions& a, const std::vector<PositionData>& b) { return a.get() == b; },
          py::is_operator())
      .def("same_record", &Positions::same_record, "other"_a);
}

}  // namespace

// The order matters: pybind11 turns a default such as Exchange::SEHK or Security{} into a Python
// object while def() runs, so its type must be registered by then or the import fails. Hence the
// enumerations come first, then the securities, then the records that use both as defaults.
void bind_records(py::module_& m) {
  bind_enums(m);
  bind_securities(m);
  bind_values(m);
  bind_live(m);
}

}  // namespace velkor_trader::python
