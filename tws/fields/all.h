// Every field list of the protocol, for code that handles many messages (the client's
// decoder, the simulator).
#pragma once

#include "tws/fields/account.h"
#include "tws/fields/bars.h"
#include "tws/fields/contract_data.h"
#include "tws/fields/depth.h"
#include "tws/fields/executions.h"
#include "tws/fields/historical_ticks.h"
#include "tws/fields/market_data.h"
#include "tws/fields/orders.h"
#include "tws/fields/reference.h"
#include "tws/fields/scanner.h"
#include "tws/fields/session.h"
#include "tws/fields/tick_by_tick.h"
#include "tws/protocol/message_ids.h"
#include "tws/protocol/server_versions.h"
