// Boundaries of the stream (being written).
#include "wave_builder.hpp"
