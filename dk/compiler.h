#pragma once
// Part 2.3: circuit compiler (nodal DK method).
//
// Turns a dk::Net and a sample rate into a dk::Sys: the discrete-time
// state-space matrices of the nodal DK method. Reactive elements become
// trapezoidal companion models (conductance plus history current = state);
// nonlinear ports stay open and enter as port currents. At run time:
//   port voltages   v  = Mpx x + Mpu u + Mpp i   (Mpp is called K)
//   branch voltages vx = Mxx x + Mxu u + Mxp i
//   outputs         y  = Myx x + Myu u + Myp i
#include <cstdint>
#include <utility>
#include <vector>

#include "dk/net.h"

namespace dk {

struct Sys {
    // Compressed sparse rows with an optional dense form.
    struct Csr {
        std::vector<int> rowStart;  // rows + 1 entries; last = number of stored entries
        std::vector<int> col;
        std::vector<double> val;
        int ncols = 0;
        bool dense = false;
        std::vector<double> full;  // rows x ncols row-major, only when dense
        // Implementation addition: the dense form again, column-major, so that
        // apply accumulates all rows at once (vectorised; every output still
        // sums its row in column order, exactly as the row-major loop would).
        std::vector<double> fullT;

        int rows() const { return rowStart.empty() ? 0 : static_cast<int>(rowStart.size()) - 1; }
        // Closes the matrix; with allowDense, ncols > 7, at least one row and
        // density >= 60 percent the dense form is chosen.
        void fin(int ncols, bool allowDense);
        // out = matrix * in (rows() outputs, ncols inputs). Empty: writes nothing.
        void apply(const double* in, double* out) const;
        void apply(const std::vector<double>& in, std::vector<double>& out) const { apply(in.data(), out.data()); }
    };

    int nn = 0;    // non-ground nodes
    int nx = 0;    // states = capacitors + all windings
    int np = 0;    // nonlinear ports
    int nu = 0;    // inputs
    int ny = 0;    // outputs
    int ncap = 0;  // capacitors
    double T = 0;  // sampling interval (s)
    Mat Mxx, Mxu, Mxp;
    Mat Mpx, Mpu, Mpp;
    Mat Myx, Myu, Myp;
    std::vector<double> gc;  // 2C/T per capacitor
    std::vector<Mat> gl;     // (T/2) L^-1 per coupled set
    std::vector<int> lofs;   // first state index per coupled set
    // transposes of Mxx, Mxu, Mxp, Mpx, Mpu, Mpp, in that order
    Mat MxxT, MxuT, MxpT, MpxT, MpuT, MppT;
    Csr cp;  // np x (nx+nu): [Mpx Mpu]
    Csr ck;  // np x np: Mpp
    Csr cx;  // nx x (nx+nu+np): [Mxx Mxu Mxp]
    Csr cy;  // ny x (nx+nu+np): [Myx Myu Myp]
    bool ok = false;

    // Builds the transposes and the sparse forms (always sparse).
    void finish();
};

// One-shot compilation.
Sys compile(const Net& net, double fs);

// First half: counts, state node pairs, companion values and the nodal matrix G.
void compileHead(const Net& net, double fs, Sys& sys, std::vector<std::pair<int, int>>& states, Mat& G);
// Second half: the nine matrices from S = G^-1, then finish; sets ok.
void compileTail(const Net& net, Sys& sys, const std::vector<std::pair<int, int>>& states, const Mat& S);

// Compiler with a cached inverse; resistor-only changes are applied by
// Sherman-Morrison rank-one updates instead of a fresh inversion.
class Compiler {
public:
    Net last;                   // netlist of the last full compilation, resistor values current
    Mat S;                      // current inverse of G
    double fs = 0;              // sample rate of S
    bool valid = false;
    int updates = 0;            // incremental compilations since the last full inversion
    int maxUpdates = 16;
    int maxChanged = 12;
    std::int64_t fullCount = 0;  // statistics
    std::int64_t incCount = 0;

    Sys compile(const Net& net, double fs);
    // True when the netlists differ at most in resistor values.
    static bool sameTopo(const Net& a, const Net& b);
};

}  // namespace dk
