#pragma once
// The editor's two response curves and the background job that settles the
// power amplifier's operating point a curve asks for. Main thread only; the
// job itself runs on curveThread and touches nothing but the shared
// power-amp cache and the job flags.
#include <vector>

#include "poweramp/pa_circuit.h"

struct Plugin;

// Settles the power amplifier for (fs, vals) into the shared cache on
// curveThread, then sets curveReady and clears curveBusy. The caller has set
// curveBusy and joined any earlier job.
void startCurveJob(Plugin* pl, double fs, tpa::Vals vals);

// Fills now (current setting) and stock (reference setting) with the
// 120-point gain curves in dB relative to 1 kHz. Where the power amplifier's
// operating point is not cached yet, the curve uses an unsettled one and a
// job settles it; curveReady then asks the editor to call again.
void requestCurves(Plugin* pl, std::vector<double>& now, std::vector<double>& stock);
