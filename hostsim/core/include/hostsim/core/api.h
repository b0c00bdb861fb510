// Visibility of the stand-in core's own names. The core builds with hidden
// visibility: the host's operations leave it marked HOST_API (host/hostapi.h),
// and what the layers above (simulation, validator, tools, tests) use of the
// stand-in's own classes and functions is marked HOSTSIM_CORE_API.
#pragma once

#if defined(_WIN32)
#define HOSTSIM_CORE_API
#else
#define HOSTSIM_CORE_API __attribute__((visibility("default")))
#endif
