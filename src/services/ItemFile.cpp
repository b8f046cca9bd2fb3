/*
 * Builds the ITEMn section names and reads COUNT for both service files. A negative COUNT passes
 * through, and the readers' loops then run zero times.
 */
#include "services/ItemFile.h"

#include "platform/Diag.h"

namespace itemfile {

std::string itemSection(std::size_t index) { return "ITEM" + std::to_string(index); }

int itemCount(const profile::Reader& file, const char* reader) {
    int count = file.getInt(kSystemSection, kCountKey, 0);
    if (count > kMaxItems) {
        TW_DIAG("%s COUNT=%d too large, reading %d items\n", reader, count, kMaxItems);
        count = kMaxItems;
    }
    return count;
}

}  // namespace itemfile
