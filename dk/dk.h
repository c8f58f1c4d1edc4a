#pragma once
// Umbrella header of the circuit solver kernel.
#include "dk/ac.h"
#include "dk/compiler.h"
#include "dk/dense.h"
#include "dk/denormals.h"
#include "dk/net.h"
#include "dk/runner.h"
