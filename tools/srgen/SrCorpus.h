// Many varied dose reports at once, for tests, sample data and benchmarks. The
// same seed always gives the same files, byte for byte.
#pragma once

#include <string>
#include <vector>

enum class SrCorpusKind { Mixed, Ct, Projection, Mammo };

// What the files tell about their patients and requests beyond the defaults
// (sex, age, birth date, study description). The defaults leave every file
// as it was; each choice only adds or removes its own attributes, drawn from
// a random stream of their own.
struct SrCorpusPatients {
    bool bodySize = false; // Patient's Weight (kg) and Size (m), fitting the age
    bool requestedProcedure =
        false; // Requested Procedure Description; one file in five then has no Study Description
    bool withoutAge = false; // no Patient's Age: only the birth and study dates tell it
};

// Writes `count` files into `folder` (created when missing) and returns their
// paths in order. Mixed is mostly CT with some projection and mammography
// reports. File i depends only on (seed, i, kind), so a larger count only adds
// files. UIDs lie under kSrUidRoot + seed + "." + i. Throws std::runtime_error
// when a file cannot be written.
std::vector<std::string> generateCorpus(const std::string& folder, int count, unsigned seed,
                                        SrCorpusKind kind = SrCorpusKind::Mixed,
                                        const SrCorpusPatients& patients = {});
