// One data set as the storage SCP receives it: the file the toolkit writes
// from the network, checked, parsed, offered to a running session that takes
// every series, and answered with a status.
#include "FuzzSupport.h"

#include "dicom/SessionManager.h"
#include "dicom/StorageScp.h"
#include "dose/QueryCriteria.h"
#include "dose/SrType.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>

#include <stdlib.h>
#include <unistd.h>

namespace {

struct Receiver {
    SessionManager manager;
    CSessionWrapper* session = nullptr;
    std::string path;

    Receiver() {
        SelectSrType(SrType::Ct);
        manager.setAcceptEverySeries(true);
        auto running = std::make_unique<CSessionWrapper>();
        running->setCriteria(QueryCriteria{});
        session = running.get();
        const std::lock_guard<std::mutex> guard(manager.lock());
        manager.enqueue(std::move(running));
        char name[] = "/tmp/velora-fuzz-scp-XXXXXX";
        const int descriptor = ::mkstemp(name);
        if (descriptor >= 0)
            ::close(descriptor);
        path = name;
    }
    ~Receiver() { ::unlink(path.c_str()); }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const fuzzsupport::QuietRun quiet;
    static Receiver receiver;
    if (std::FILE* file = std::fopen(receiver.path.c_str(), "wb")) {
        const bool written = std::fwrite(data, 1, size, file) == size;
        if (std::fclose(file) != 0 || !written)
            return 0;
    } else {
        return 0;
    }
    StorageScp scp(receiver.manager);
    (void)scp.receivedFile(receiver.path);
    // Kept reports would pile up over millions of inputs.
    const std::lock_guard<std::mutex> guard(receiver.manager.lock());
    receiver.session->reports().clear();
    return 0;
}
