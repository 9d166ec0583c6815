// The test programs' precompiled headers: those of every source, and
// GoogleTest with GoogleMock, which each test file includes.
#pragma once

#include "tqll_pch.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
