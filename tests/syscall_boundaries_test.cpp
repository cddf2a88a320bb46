// Boundaries of the stream seen through the system calls (being written).
#include "syscall_log.h"
#include "wave_builder.hpp"
