// Visibility of the stand-in host's exported names. Plug-ins build with hidden
// visibility; everything the host exports must stay visible to them.
#pragma once

#if defined(_WIN32)
#define HOST_API
#else
#define HOST_API __attribute__((visibility("default")))
#endif
