// Intake of the firmware blob the host sends: the container with its image
// descriptors, the bare image, and blobs whose header or descriptors do not
// fit; a refused blob leaves the image and descriptors in force.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "failing_alloc.h"
#include "log_capture.h"
#include "zor_bringup.h"
#include "zor_chip.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Low byte first, so 0x1234 is stored as 34 12. The fields are written byte by byte so that the
// blob does not depend on struct padding.
void put16(Bytes& b, uint16_t v) {
  b.push_back(static_cast<uint8_t>(v & 0xFF));
  b.push_back(static_cast<uint8_t>(v >> 8));
}
// The low half goes first, which makes the whole value little-endian: 0x126 becomes 26 01 00 00.
// The checksum test relies on this when it patches one byte.
void put32(Bytes& b, uint32_t v) {
  put16(b, static_cast<uint16_t>(v & 0xFFFF));
  put16(b, static_cast<uint16_t>(v >> 16));
}

// What a test asks for, not the stored layout. In the blob a descriptor takes 16 bytes: tag, flag,
// first word, last word, size, a zero and the 32-bit checksum. The last word and the checksum are
// worked out by container().
struct Descriptor {
  uint16_t tag = ZOR_FW_TAG;
  uint16_t flag;
  uint16_t start;              // words into the image area
  uint16_t size;               // words
  int32_t checksum_delta = 0;  // added to the true checksum
};

// A container over an image area of `area` bytes (byte i = i * 7 + 3).
struct Container {
  Bytes blob;
  Bytes area;
};

// Builds a blob that is right unless the descriptors ask otherwise: the 8-byte header, 16 bytes
// for each descriptor, then the image area. The header size field covers the first two, so it is
// 24 for one descriptor and 40 for two.
Container container(const std::vector<Descriptor>& ds, size_t area_bytes) {
  Container c;
  for (size_t i = 0; i < area_bytes; ++i) c.area.push_back(static_cast<uint8_t>(i * 7 + 3));
  const uint16_t header = static_cast<uint16_t>(8 + 16 * ds.size());
  put16(c.blob, ZOR_FW_MAGIC1);
  put16(c.blob, ZOR_FW_MAGIC2);
  put16(c.blob, header);
  put16(c.blob, static_cast<uint16_t>(ds.size()));
  for (const Descriptor& d : ds) {
    uint32_t sum = 0;
    // Sums the bytes the descriptor covers but stops at the end of the area, so a test can
    // describe a range that does not fit without reading past the vector.
    for (size_t b = 2u * d.start; b < 2u * d.start + 2u * d.size && b < area_bytes; ++b) sum += c.area[b];
    put16(c.blob, d.tag);
    put16(c.blob, d.flag);
    put16(c.blob, d.start);
    // The last word is inclusive: start 2 and size 6 give 7. The sum is cut to 16 bits, so start
    // and size of 0xFFFF give 0xFFFD.
    put16(c.blob, static_cast<uint16_t>(d.start + d.size - 1));
    put16(c.blob, d.size);
    put16(c.blob, 0);
    // A negative delta wraps as an unsigned number and the addition wraps it back, so -1 yields a
    // checksum one too small.
    put32(c.blob, sum + static_cast<uint32_t>(d.checksum_delta));
  }
  c.blob.insert(c.blob.end(), c.area.begin(), c.area.end());
  return c;
}

class FirmwareIntake : public ::testing::Test {
 protected:
  void SetUp() override {
    // The image and the descriptors are globals shared by the tests. The image is released and the
    // record is then zeroed, before and after each test, so that none starts with another's
    // firmware.
    zor_release_firmware();
    std::memset(&firmware, 0, sizeof firmware);
  }
  void TearDown() override { SetUp(); }

  static int take(uint32_t mul_fw, const Bytes& blob) {
    return prepareToLoadfirmwareIn_init6(mul_fw, blob.data(), blob.size());
  }
};

TEST_F(FirmwareIntake, DescriptorFlagsPickTheSlotsTheyServe) {
  struct Row {
    uint16_t flag;
    bool slot[MAX_FW];
  };
  // Bit k of the flag serves slot k: 5 is 0101 in binary and fills slots 0 and 2. Bit 4 of 16 has
  // no slot among the four, yet such a blob is still accepted.
  for (const Row& r :
       {Row{5, {true, false, true, false}}, Row{15, {true, true, true, true}}, Row{8, {false, false, false, true}},
        Row{16, {false, false, false, false}}, Row{0, {false, false, false, false}}}) {
    // Clears the slots filled by the row before. The image itself needs no clearing, because the
    // next accepted blob replaces it.
    std::memset(&firmware, 0, sizeof firmware);
    const Container c = container({{.flag = r.flag, .start = 2, .size = 6}}, 32);
    ASSERT_EQ(take(1, c.blob), 0) << "flag " << r.flag;
    for (int k = 0; k < MAX_FW; ++k) {
      EXPECT_EQ(firmware.firmware[k].tag == ZOR_FW_TAG, r.slot[k]) << "flag " << r.flag << " slot " << k;
      if (r.slot[k]) {
        EXPECT_EQ(firmware.firmware[k].start_offset, 2);
        EXPECT_EQ(firmware.firmware[k].size, 6);
      }
    }
    EXPECT_EQ(firmware.mul_fw, 1);
    ASSERT_NE(fw_image, nullptr);
    EXPECT_EQ(fw_image_bytes, 32u);
    EXPECT_EQ(std::memcmp(fw_image, c.area.data(), 32), 0);
  }
}

TEST_F(FirmwareIntake, AChecksumMismatchFailsAndAFollowingDescriptorStopsTheWalk) {
  LogCapture log;
  // With a single descriptor the mismatch is the sole complaint. In the second call another
  // descriptor follows, and the message about missing firmware info is added when the walk stops
  // there.
  EXPECT_EQ(take(1, container({{.flag = 1, .start = 0, .size = 4, .checksum_delta = 1}}, 16).blob), 9);
  EXPECT_TRUE(log.contains("There is an error in copying the Firmware"));
  EXPECT_FALSE(log.contains("Cannot find FW Info.. exiting"));
  log.clear();
  EXPECT_EQ(
      take(1,
           container({{.flag = 1, .start = 0, .size = 4, .checksum_delta = 1}, {.flag = 2, .start = 0, .size = 4}}, 16)
               .blob),
      9);
  EXPECT_TRUE(log.contains("There is an error in copying the Firmware"));
  EXPECT_TRUE(log.contains("Cannot find FW Info.. exiting"));
  EXPECT_EQ(fw_image, nullptr) << "nothing was taken";
  EXPECT_EQ(firmware.firmware[0].tag, 0);
}

TEST_F(FirmwareIntake, ARefusedBlobKeepsTheImageAndDescriptorsInForce) {
  const Container good = container({{.flag = 1, .start = 0, .size = 8}}, 16);
  ASSERT_EQ(take(1, good.blob), 0);
  const uint16_t* before = fw_image;
  Container bad = container({{.flag = 3, .start = 0, .size = 8, .checksum_delta = -1}}, 16);
  // Run once before the snapshot so that memory the logging sets up on first use is not counted as
  // a leak of the second, identical call.
  EXPECT_EQ(take(2, bad.blob), 9);  // the first trace word sets up the trace rings
  HeapSnapshot heap;
  EXPECT_EQ(take(2, bad.blob), 9);
  EXPECT_EQ(fw_image, before);
  // The refused blob came with mode 2 and flag 3. Mode 1, flag 1 and an empty slot 1 show that
  // none of its settings were taken over before its checksum failed.
  EXPECT_EQ(firmware.mul_fw, 1);
  EXPECT_EQ(firmware.firmware[0].flag, 1);
  EXPECT_EQ(firmware.firmware[1].tag, 0);
  EXPECT_EQ(heap.leaked_blocks(), 0) << "the refused blob's copy is freed";
  // A good one replaces the image and frees the old one.
  ASSERT_EQ(take(1, container({{.flag = 2, .start = 1, .size = 2}}, 8).blob), 0);
  EXPECT_EQ(fw_image_bytes, 8u);
  EXPECT_EQ(firmware.firmware[1].flag, 2);
  EXPECT_EQ(firmware.firmware[0].tag, 0) << "a slot the new blob does not serve is emptied, not left on the old image";
  // The new image takes one block and the old one gives one back, so the count must not have grown
  // since the snapshot.
  EXPECT_LE(heap.leaked_blocks(), 0);
}

struct BadBlob {
  const char* name;
  Bytes blob;
  const char* log;
};

TEST_F(FirmwareIntake, BlobsWhoseHeaderOrDescriptorsDoNotFitAreRefused) {
  Bytes truncated = container({}, 0).blob;
  truncated.resize(6);
  Bytes header_beyond = container({{.flag = 1, .start = 0, .size = 2}}, 4).blob;
  // Byte 4 is the low byte of the header size, after the two magic words. The blob has 8 + 16 + 4
  // = 28 bytes and now claims a header of 29.
  header_beyond[4] = static_cast<uint8_t>(header_beyond.size() + 1);  // claims more than the blob holds
  Bytes header_short = container({{.flag = 1, .start = 0, .size = 2}}, 4).blob;
  header_short[4] = 8;  // claims no room for its one descriptor
  // The area of 16 bytes holds words 0 to 7. This descriptor covers words 6 to 9, and the next
  // covers 5 to 8, so that one ends a single word too far.
  Bytes range_beyond = container({{.flag = 1, .start = 6, .size = 4}}, 16).blob;
  Bytes one_word_beyond = container({{.flag = 1, .start = 5, .size = 4}}, 16).blob;
  Bytes bad_tag = container({{.tag = 0xBEEF, .flag = 1, .start = 0, .size = 2}}, 4).blob;
  Bytes no_magic = {1, 2, 3, 4, 5, 6, 7, 8};
  for (const BadBlob& b : {BadBlob{"truncated", truncated, "firmware header truncated"},
                           BadBlob{"header beyond the blob", header_beyond, "firmware header size"},
                           BadBlob{"header without room for its descriptors", header_short, "firmware header size"},
                           BadBlob{"descriptor beyond the image area", range_beyond, "outside the"},
                           BadBlob{"descriptor one word beyond the image area", one_word_beyond, "outside the"},
                           BadBlob{"descriptor without its tag", bad_tag, "Cannot find FW Info.. exiting"},
                           BadBlob{"bare image in multi-firmware mode", no_magic, "Wrong FW received from host"}}) {
    LogCapture log;
    EXPECT_EQ(take(1, b.blob), 9) << b.name;
    EXPECT_TRUE(log.contains(b.log)) << b.name << "\n" << log.dump();
    EXPECT_TRUE(log.contains("firmware intake failed")) << b.name;
    EXPECT_EQ(fw_image, nullptr) << b.name;
  }
  LogCapture log;
  EXPECT_EQ(take(0, header_beyond), 9) << "single-firmware mode checks the header too";
  // A null pointer is refused even though the length given with it is 10.
  EXPECT_EQ(prepareToLoadfirmwareIn_init6(0, nullptr, 10), 9);
}

TEST_F(FirmwareIntake, ABareImageIsTakenWholeUpTo20480BytesWithAZeroTail) {
  // Longer than the 20480 bytes that a bare image may have, so the intake must cut it there and
  // still accept it.
  Bytes bare(30000);
  for (size_t i = 0; i < bare.size(); ++i) bare[i] = static_cast<uint8_t>(i * 13 + 1);
  bare[0] = 0x12;  // no magic
  ASSERT_EQ(take(0, bare), 0);
  EXPECT_EQ(fw_image_bytes, ZOR_FW_SINGLE_BYTES);
  EXPECT_EQ(std::memcmp(fw_image, bare.data(), ZOR_FW_SINGLE_BYTES), 0);
  EXPECT_EQ(firmware.mul_fw, 0);

  // One word above the least size accepted, and well below the full size, so that there is a tail
  // to check.
  Bytes small(ZOR_FW_SINGLE_MIN_BYTES + 2, 0x30);
  ASSERT_EQ(take(0, small), 0);
  EXPECT_EQ(fw_image_bytes, small.size());
  const uint8_t* img = reinterpret_cast<const uint8_t*>(fw_image);
  EXPECT_EQ(img[small.size() - 1], 0x30);
  // The buffer has the full single-image size even for a shorter image, so these reads stay inside
  // it, and the bytes after the image must be zero.
  for (size_t i = small.size(); i < ZOR_FW_SINGLE_BYTES; ++i) ASSERT_EQ(img[i], 0) << "byte " << i;
}

// No model loads an image shorter than 8192 words or with half a word: such
// a blob is refused at once, and the image in force stays for the next start.
TEST_F(FirmwareIntake, ABareImageNoModelCanLoadIsRefusedWithTheImageInForce) {
  ASSERT_EQ(take(0, Bytes(ZOR_FW_SINGLE_BYTES, 0x11)), 0);
  const uint16_t* before = fw_image;
  // Besides tiny sizes the list has the edges: two bytes under the minimum is one word short,
  // while one byte over it, or one under the maximum, is long enough but leaves half a word.
  for (size_t bytes :
       {size_t{1}, size_t{2}, size_t{3}, size_t{ZOR_FW_SINGLE_BYTES / 2}, size_t{ZOR_FW_SINGLE_MIN_BYTES - 2},
        size_t{ZOR_FW_SINGLE_MIN_BYTES + 1}, size_t{ZOR_FW_SINGLE_BYTES - 1}}) {
    LogCapture log;
    EXPECT_EQ(take(0, Bytes(bytes, 0x22)), 9) << bytes << " bytes";
    EXPECT_TRUE(log.contains("is not whole")) << bytes << " bytes\n" << log.dump();
    EXPECT_EQ(fw_image, before) << bytes << " bytes";
    EXPECT_EQ(fw_image_bytes, ZOR_FW_SINGLE_BYTES) << bytes << " bytes";
  }
  Container short_area = container({{.flag = 1, .start = 0, .size = 2}}, 10);
  EXPECT_EQ(take(0, short_area.blob), 9) << "the image behind a header is measured alike";
  EXPECT_EQ(fw_image, before);
}

TEST_F(FirmwareIntake, ImageBytesNoDescriptorCanAddressAreNotTaken) {
  // The largest start and size a descriptor can hold reach word 0xFFFF + 0xFFFF, or byte 262140.
  // The area has 300000 bytes, so the rest lies beyond any descriptor and is dropped.
  const Container c = container({{.flag = 1, .start = 0xFFFF, .size = 0xFFFF}}, 300000);
  ASSERT_EQ(take(1, c.blob), 0);
  EXPECT_EQ(fw_image_bytes, 2u * (0xFFFFu + 0xFFFFu));
  EXPECT_EQ(firmware.firmware[0].start_offset, 0xFFFF);
}

TEST_F(FirmwareIntake, SingleFirmwareModeTakesTheImageBehindAContainerHeader) {
  const Container c = container({{.flag = 1, .start = 0, .size = 2}}, ZOR_FW_SINGLE_MIN_BYTES);
  ASSERT_EQ(take(0, c.blob), 0);
  EXPECT_EQ(fw_image_bytes, ZOR_FW_SINGLE_MIN_BYTES);
  EXPECT_EQ(std::memcmp(fw_image, c.area.data(), ZOR_FW_SINGLE_MIN_BYTES), 0);
  EXPECT_EQ(firmware.firmware[0].tag, 0) << "single-firmware mode reads no descriptor";
}

TEST_F(FirmwareIntake, TheChecksumIsTheSumOfTheImageBytes) {
  // "abc" and a padding zero: 0x61 + 0x62 + 0x63 = 0x126.
  Bytes blob;
  // The blob is written out by hand so that the checksum rule is tested against a fixed number and
  // not against the sum that container() computes.
  put16(blob, ZOR_FW_MAGIC1);
  put16(blob, ZOR_FW_MAGIC2);
  put16(blob, 24);
  put16(blob, 1);
  put16(blob, ZOR_FW_TAG);
  put16(blob, 1);
  put16(blob, 0);
  put16(blob, 1);
  put16(blob, 2);
  put16(blob, 0);
  put32(blob, 0x126);
  for (uint8_t b : {0x61, 0x62, 0x63, 0x00}) blob.push_back(b);
  EXPECT_EQ(take(1, blob), 0);
  // Byte 20 is the low byte of the checksum: 8 bytes of header and 12 bytes into the descriptor.
  // The stored sum becomes 0x127, one more than the bytes add up to.
  blob[20] = 0x27;
  EXPECT_EQ(take(1, blob), 9);
}

TEST_F(FirmwareIntake, AnAllocationFailureIsRefusedWithTheImageInForce) {
  ASSERT_EQ(take(0, Bytes(ZOR_FW_SINGLE_MIN_BYTES, 1)), 0);
  const uint16_t* before = fw_image;
  LogCapture log;
  {
    // The first allocation in this scope fails, and fired() confirms that the intake did reach
    // one. Normal allocation returns when the scope ends.
    FailNthAlloc fail(1);
    EXPECT_EQ(take(0, Bytes(ZOR_FW_SINGLE_MIN_BYTES, 5)), 9);
    EXPECT_TRUE(fail.fired());
  }
  EXPECT_TRUE(log.contains("Cannot allocate Memory"));
  EXPECT_EQ(fw_image, before);
}

// What a model's loader gets for a slot: only words the intake checked, and
// only inside the image area (a descriptor record the intake never wrote
// included).
TEST_F(FirmwareIntake, ALoaderGetsOnlyCheckedWordsInsideTheImage) {
  constexpr uint32_t kDownload = 64;
  struct Row {
    const char* name;
    uint16_t start, size;
    bool through_intake;
    const char* log;  // null: the slot's image is handed out
  };
  // The image area has 4 + 64 = 68 words, numbered 0 to 67. A download from word 4 ends exactly at
  // 67, one from 5 needs word 68, and one from 70 starts outside.
  for (const Row& r : {Row{"whole image checked", 4, kDownload, true, nullptr},
                       Row{"fewer words checked than downloaded", 0, 4, true, "checks 4 words, the download takes 64"},
                       Row{"record beyond the image", 70, kDownload, false, "lies outside the image area"},
                       Row{"record one word beyond the image", 5, kDownload, false, "lies outside the image area"}}) {
    SCOPED_TRACE(r.name);
    ASSERT_EQ(take(1, container({{.flag = 1, .start = 0, .size = 4 + kDownload}}, 2 * (4 + kDownload)).blob), 0);
    if (r.through_intake) {
      ASSERT_EQ(take(1, container({{.flag = 1, .start = r.start, .size = r.size}}, 2 * (4 + kDownload)).blob), 0);
    } else {
      // These records are written straight into the slot, because the intake would refuse a
      // descriptor with such a range and the loader's own check would not be reached.
      firmware.firmware[ACTIVE_FW].start_offset = r.start;
      firmware.firmware[ACTIVE_FW].size = r.size;
    }
    LogCapture log;
    const uint16_t* image = zor_com_firmware_image(ACTIVE_FW, kDownload, "loader", "ACTIVE FW doesn't exist", nullptr);
    if (r.log == nullptr) {
      // The start is counted in words, as is the pointer arithmetic on fw_image, so no conversion
      // to bytes is needed.
      EXPECT_EQ(image, fw_image + r.start);
    } else {
      EXPECT_EQ(image, nullptr);
      EXPECT_TRUE(log.contains(r.log)) << log.dump();
    }
  }
}

TEST_F(FirmwareIntake, SuspendInMultiFirmwareModeForgetsTheLoadedImage) {
  firmware.current_supported_firmware = 1;
  // In single-firmware mode the record of the loaded image is kept. In multi-firmware mode it goes
  // to 0, so no image counts as loaded any more.
  firmware.mul_fw = 0;
  prepareToLoadfirmwareonresume();
  EXPECT_EQ(firmware.current_supported_firmware, 1);
  firmware.mul_fw = 1;
  prepareToLoadfirmwareonresume();
  EXPECT_EQ(firmware.current_supported_firmware, 0);
}

}  // namespace
