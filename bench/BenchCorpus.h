// The files the benchmarks read: the vendor dose SRs and generated corpora
// kept between runs, since writing thousands of files costs more than a
// measurement and file i of a seed never changes.
#pragma once

#include "SrCorpus.h"

#include <string>
#include <vector>

// The vendor files of the test data, sorted.
std::vector<std::string> vendorFiles();

// The first `count` files of the corpus (seed, kind), in file order, from
// root/<kind>-<seed>/; written first when that folder does not hold them
// all yet. Throws std::runtime_error when a file cannot be written.
std::vector<std::string> cachedCorpus(const std::string& root, int count, unsigned seed, SrCorpusKind kind);
