#pragma once
// The UnifiedPOS definitions live in upos/, where the control objects and the service object both
// stand on them; this path stays for applications that include it.
#include "upos/OposCash.h"
