#include <gtest/gtest.h>
#include "engine/oversampled.h"
