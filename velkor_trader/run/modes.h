// The three things velkor-run does with a gateway. Each returns the exit status: 0 when all
// that was asked worked, 1 when something failed, 128+N when signal N stopped the run (the
// gateway closed and the summary printed all the same).
#pragma once

#include "velkor_trader/run/flags.h"
#include "velkor_trader/run/loading.h"

namespace velkor_trader::run {

int run_steps(const Arguments& args, const Host& host);
int run_session(const Arguments& args, const Host& host);
int run_check(const Arguments& args, const Host& host);

// 128+N after signal N, else 0 or 1 by `ok`.
int exit_status(bool ok);

}  // namespace velkor_trader::run
