// The device function of the power amplifier's runner: one law per kind.
#include "poweramp/pa_laws.h"

namespace tpa {

// Reads both law tables once and discards the result; Core::init calls this before it solves
// anything.
void buildDeviceTables() {
    (void)tabEL34();
    (void)tabSoftplus();
}

void devFn(const dk::Dev& dev, const double* v, double* i, double* J) {
    switch (dev.kind) {
    case TRIODE:
        // A triode's grid current does not depend on its plate voltage, so that entry of the
        // row-major 2×2 Jacobian is zeroed here; the law fills the other three.
        J[1] = 0.0;
        triodeLaw(v, i, J[0], J[2], J[3]);
        break;
    case PENTODE:
        pentodeLaw(tabEL34(), dev.scale, v, i, J);
        break;
    case DIODE:
        diodeLaw(tabSoftplus(), v[0], i[0], J[0]);
        break;
    case CORE:
        coreLaw(static_cast<const double*>(dev.data), dev, v[0], i[0], J[0]);
        break;
    // Kinds without a law give zero current and a zero Jacobian over all np ports.
    default:
        for (int k = 0; k < dev.np; ++k) i[k] = 0.0;
        for (int k = 0; k < dev.np * dev.np; ++k) J[k] = 0.0;
        break;
    }
}

}  // namespace tpa
