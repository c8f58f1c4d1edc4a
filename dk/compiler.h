#pragma once
// Circuit compiler (nodal DK method).
//
// Turns a dk::Net and a sample rate into a dk::Sys: the discrete-time
// state-space matrices of the nodal DK method. Reactive elements become
// trapezoidal companion models (conductance plus history current = state);
// nonlinear ports stay open and enter as port currents. At run time:
//   port voltages   v  = Mpx x + Mpu u + Mpp i   (Mpp is called K)
//   branch voltages vx = Mxx x + Mxu u + Mxp i
//   outputs         y  = Myx x + Myu u + Myp i
#include <cstdint>
#include <initializer_list>
#include <utility>
#include <vector>

#include "dk/net.h"
#include "dk/simd.h"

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
        // The stored entries regrouped for apply by fin. Up to 12 rows (16
        // with AVX) with similar stored columns form one panel over the union
        // of their columns, its values held column-major (exact zeros where a
        // row stores nothing), padded to an even row count with zero rows
        // (row index -1), so that apply accumulates two rows per SSE2
        // register (four per AVX register where the processor has it) and
        // skips the columns none of the rows stores. Every output still sums
        // its row's stored entries in column order from 0, as the row loop
        // would.
        struct Panel {
            int rows;    // even, padding included
            int cols;    // union of the stored columns of its rows
            int rowOfs;  // first entry in panRow
            int colOfs;  // first entry in panCol
            int valOfs;  // first entry in panVal (cols x rows, column-major)
        };
        std::vector<Panel> panels;
        std::vector<int> panRow;
        std::vector<int> panCol;
        std::vector<double, Align32<double>> panVal;  // each panel at a multiple of four
        int panStored = -1;  // stored entries the panels were built from

        int rows() const { return rowStart.empty() ? 0 : static_cast<int>(rowStart.size()) - 1; }
        // Closes the matrix; with allowDense, ncols > 7, at least one row and
        // density >= 60 percent the dense form is chosen. Builds the panels.
        void fin(int ncols, bool allowDense);
        // out = matrix * in (rows() outputs, ncols inputs). Empty: writes
        // nothing. The exact zeros a dense row adds change no finite sum, so
        // both forms take the panels once fin has built them, as long as the
        // number of stored entries is the one fin saw (entries rewritten by
        // hand after fin fall back to the row loops; new values of the same
        // entries go through refill).
        void apply(const double* in, double* out) const;
        void apply(const std::vector<double>& in, std::vector<double>& out) const { apply(in.data(), out.data()); }
        // Drops the stored entries whose largest possible contribution
        // |value| * scale[column] is below tol (NaN is kept), then closes the
        // matrix again in the sparse form. Why: the inverse nodal matrix
        // couples every node to every other, but between loosely coupled
        // parts of a circuit (a supply filter and a signal path) many
        // couplings are so weak, or mere roundoff, that their entries move
        // the outputs by far less than anything audible or the solver's
        // tolerance; the owner, who knows its signal bounds (scale per
        // input), may drop them to save product work. With peak (one per
        // stored entry), an entry's largest magnitude over the values the
        // system will be recompiled for stands in for its value, so that
        // what is dropped stays negligible after those recompiles.
        void prune(const double* scale, double tol, const double* peak = nullptr);
        // Writes new values from blocks placed side by side (rows x ncols in
        // all) into the stored entries, the dense form and the panels, keeping
        // the stored pattern (an entry that became zero stays stored as 0).
        // Allocation-free. False, with the values unspecified, when a nonzero
        // lies outside the pattern or the shape differs. With scale, a value
        // outside the pattern is also accepted (and left out) when prune
        // would have dropped it: |value| * scale[column] < tol.
        bool refill(int rows, std::initializer_list<const Mat*> blocks, const double* scale = nullptr,
                    double tol = 0.0);
        // The panels' values again from val, after new values were written
        // there for the pattern fin saw (allocation-free).
        void reloadPanels();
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
    Csr cn;  // (nx+ny) x (nx+nu+np): the next sample's states, then the outputs (see foldStep)
    bool ok = false;

    // Builds the transposes and the sparse forms (always sparse).
    void finish();
    // Stores every entry of the four sparse matrices, exact zeros included.
    // Why: which entries cancel to exactly zero depends on the values, so a
    // system (and a runner set to it) that will be recompiled in place for
    // other values needs a pattern that fits them all. The products are
    // unchanged: exact zeros add nothing to a finite sum. A folded cn
    // (foldStep) is folded again for the new patterns.
    void storeAll();
    // After new values were written into the nine matrices of an unchanged
    // topology: the transposes and the sparse forms again, in place
    // (allocation-free; false as Csr::refill). scale and tol: as for
    // Csr::refill, for matrices whose state, input and port products were
    // pruned with them (K is never pruned).
    bool refresh(const double* scale = nullptr, double tol = 0.0);
    // The end of a sample as one product over [x, u, i] into cn: rows 0 ..
    // nx-1 the next sample's states, with the branch voltages vx = cx [x u i]
    // folded into the trapezoidal update (a capacitor's x' = -x - 2 gc vx, a
    // coupled set's x' = x + 2 Y vx over its windings; a state outside both
    // stays), rows nx .. the outputs (cy). Why: the branch voltages serve
    // nothing but that update, so a product, an update loop and their
    // copies become one product. Built from cx's and cy's stored entries:
    // call it after pruning them. Allocates.
    void foldStep();
    // cn's values again from new values of cx, cy, gc and gl with the
    // patterns foldStep saw, in place (refresh does it once cn is built).
    // False when the shapes differ.
    bool refoldStep();
};

// One-shot compilation.
Sys compile(const Net& net, double fs);

// First half: counts, state node pairs, companion values and the nodal matrix G.
void compileHead(const Net& net, double fs, Sys& sys, std::vector<std::pair<int, int>>& states, Mat& G);
// Second half: the nine matrices from S = G^-1, then finish; sets ok.
void compileTail(const Net& net, Sys& sys, const std::vector<std::pair<int, int>>& states, const Mat& S);

// Work areas of compileInto, sized by its first call.
struct CompileWork {
    Mat G;                                    // nodal matrix
    Mat S;                                    // its inverse
    Mat work;                                 // Gauss-Jordan work matrix
    std::vector<double> gc;                   // companion conductances
    std::vector<Mat> gl;                      // companion matrices of the coupled sets
    std::vector<std::pair<int, int>> states;  // state node pairs
};

// Recompiles sys in place for a netlist with the topology sys was compiled
// from (same elements in the same order; values and fs may differ): the
// matrices equal those of a fresh compile bit for bit, and once w has been
// sized by a first call nothing is allocated, so a circuit can be retuned on
// the audio thread. False when the counts differ, the nodal matrix is
// singular or a new nonzero falls outside the stored sparse pattern (call
// Sys::storeAll after the first compile to rule that out); sys must then be
// compiled afresh.
// scale and tol: see Sys::refresh (for a pruned system).
bool compileInto(Sys& sys, const Net& net, double fs, CompileWork& w, const double* scale = nullptr,
                 double tol = 0.0);
// Sizes w for compileInto of a netlist of net's topology, so that even the
// first recompile allocates nothing.
void sizeCompileWork(CompileWork& w, const Net& net);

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
