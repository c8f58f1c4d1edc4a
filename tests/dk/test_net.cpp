// Netlist model.
#include <gtest/gtest.h>

#include <cmath>

#include "dk/net.h"

namespace {

// A resistor from ground to ground stores both ends as node 0 and adds no named node, so nodeCount
// stays 0 and the name map stays empty.
TEST(Net, GroundOnlyResistor) {
    dk::Net n;
    n.r("0", "0", 1);
    EXPECT_EQ(n.nodeCount, 0);
    ASSERT_EQ(n.rs.size(), 1u);
    EXPECT_EQ(n.rs[0].a, 0);
    EXPECT_EQ(n.rs[0].b, 0);
    EXPECT_EQ(n.rs[0].v, 1.0);
    EXPECT_TRUE(n.nodes.empty());
}

// Only the exact name "0" is ground; "00" is an ordinary name and gets node 1.
TEST(Net, GroundNameIsExactlyZero) {
    dk::Net n;
    EXPECT_EQ(n.n("0"), 0);
    EXPECT_EQ(n.nodeCount, 0);
    EXPECT_EQ(n.n("00"), 1);
    EXPECT_EQ(n.nodeCount, 1);
    EXPECT_EQ(n.nodes.count("0"), 0u);
}

TEST(Net, ResistorFloor) {
    struct Row {
        const char* label;
        double in;
        double stored;
    };
    // Values under the floor, including zero and negatives, are stored as 0.001; 10 is stored
    // unchanged.
    const Row rows[] = {{"zero", 0.0, 0.001}, {"micro", 1e-6, 0.001}, {"ten", 10.0, 10.0}, {"negative", -5.0, 0.001}};
    for (const Row& row : rows) {
        dk::Net n;
        n.r("a", "b", row.in);
        EXPECT_EQ(n.rs[0].v, row.stored) << row.label;
    }
    dk::Net n;
    // NaN is stored as NaN, so it passes the floor check.
    n.r("a", "b", std::nan(""));
    EXPECT_TRUE(std::isnan(n.rs[0].v));
}

TEST(Net, PortIndices) {
    dk::Net n;
    // Ports are numbered from 0 in call order, even one across ground.
    EXPECT_EQ(n.port("a", "b"), 0);
    EXPECT_EQ(n.port("0", "0"), 1);
    EXPECT_EQ(n.port("a", "c"), 2);
}

// Nodes are numbered from 1 in the order their names first appear, across every element kind.
// Trace: y=1, x=2, z=3, w=4, then the windings p=5, s1=6, s2=7.
TEST(Net, NumberingOrder) {
    dk::Net n;
    EXPECT_EQ(n.n("x"), 1);
    EXPECT_EQ(n.n("x"), 1);
    dk::Net m;
    m.r("y", "x", 5);
    EXPECT_EQ(m.n("y"), 1);
    EXPECT_EQ(m.n("x"), 2);
    m.c("z", "0", 1e-6);
    EXPECT_EQ(m.cs[0].a, 3);
    m.src("w", 10, 2);
    EXPECT_EQ(m.srcs[0].node, 4);
    EXPECT_EQ(m.srcs[0].in, 2);
    m.out("w", "z");
    EXPECT_EQ(m.outs[0].a, 4);
    EXPECT_EQ(m.outs[0].b, 3);
    m.coupled({{"p", "0"}, {"s1", "s2"}}, dk::Mat{2, 2, {1, 0.5, 0.5, 1}});
    ASSERT_EQ(m.cpls.size(), 1u);
    // A winding to ground keeps node 0 as its second end.
    EXPECT_EQ(m.cpls[0].w[0], std::make_pair(5, 0));
    EXPECT_EQ(m.cpls[0].w[1], std::make_pair(6, 7));
    EXPECT_EQ(m.cpls[0].L.d[1], 0.5);
    EXPECT_EQ(m.nodeCount, 7);
}

// Adding to a copy leaves its source unchanged, and a moved-from net has no elements, nodes or
// count.
TEST(Net, CopyIsIndependentMoveEmpties) {
    dk::Net a;
    a.r("a", "b", 100);
    dk::Net b = a;
    b.r("c", "d", 200);
    b.vcs.push_back(dk::VC{1, 0, 2, 0, 1e-3});
    EXPECT_EQ(a.rs.size(), 1u);
    EXPECT_EQ(a.nodeCount, 2);
    EXPECT_EQ(b.rs.size(), 2u);
    EXPECT_EQ(b.nodeCount, 4);
    dk::Net c = std::move(b);
    EXPECT_EQ(c.rs.size(), 2u);
    EXPECT_EQ(c.vcs.size(), 1u);
    EXPECT_EQ(b.rs.size(), 0u);
    EXPECT_EQ(b.nodeCount, 0);
    EXPECT_TRUE(b.nodes.empty());
    dk::Net d;
    d = std::move(c);
    EXPECT_EQ(d.nodeCount, 4);
    EXPECT_EQ(c.nodeCount, 0);
    EXPECT_TRUE(c.vcs.empty());
}

}  // namespace
