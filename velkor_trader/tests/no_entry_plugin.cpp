// A shared library that is no gateway: it lacks the entry point.
extern "C" __attribute__((visibility("default"))) int velkor_trader_not_a_gateway() {
  return 1;
}
