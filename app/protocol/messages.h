#pragma once
// Every broker message kind, for code that handles more than one flow.

#include "app/protocol/device_messages.h"
#include "app/protocol/protocol_message.h"
#include "app/protocol/protocol_values.h"
#include "app/protocol/session_messages.h"
#include "app/protocol/support_messages.h"
