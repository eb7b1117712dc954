// The two databases the registry tests run on: an SQLite file of the test's
// scratch folder, or a fresh database of the tests' own PostgreSQL cluster
// (started once for the test program, stopped when it ends).
#pragma once

#include "PostgresCluster.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

enum class Backend { Sqlite, Postgres };

inline std::string backendName(const ::testing::TestParamInfo<Backend>& info) {
    return info.param == Backend::Sqlite ? "Sqlite" : "Postgres";
}

// The cluster of the test program; nullptr when it could not start (the reason is printed once).
PostgresCluster* sharedCluster();

class BackendTest : public ::testing::TestWithParam<Backend> {
protected:
    void SetUp() override;
    // A new, empty registry's location for --registry: every call another one.
    std::string freshRegistry();

    testsupport::ScratchDir m_dir;

private:
    int m_made = 0;
};
