#include "platform/ByteChannel.h"

#include "platform/CopyChannel.h"
#include "platform/SpliceChannel.h"

OpenedChannel openByteChannel(ChannelKind wanted, std::size_t capacity, const CAsyncSocket& a,
                              const CAsyncSocket& b) {
    OpenedChannel opened;
    // Bytes through TLS are decrypted in this process: they cannot be spliced.
    if (wanted == ChannelKind::Splice && !a.isTls() && !b.isTls()) {
        opened.channel = SpliceChannel::open(capacity, opened.fallback);
        if (opened.channel) return opened;
    }
    opened.channel = std::make_unique<CopyChannel>(capacity);
    return opened;
}
