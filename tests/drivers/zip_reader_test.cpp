/*
 * Checks extract_entry and stays_inside, mostly with archives that make_zip builds in memory. Two
 * helpers turn the outcome of an extraction into plain text: extracted gives the content or the
 * reason for refusal, and refusal gives the message or "(accepted)". A test can therefore compare
 * strings whichever way the extraction went, and a wrong outcome shows up in the failure output.
 */
#include "drivers/zip_reader.h"

#include <gtest/gtest.h>

#include <random>

#include "zip_builder.h"

namespace tovikwap::drivers {
namespace {

using testing::make_zip;
using testing::ZipItem;

const std::string driver_name = "chromedriver-linux64/chromedriver";
// 1 GiB, far above the contents built here, so the size limit plays no part unless a test passes
// its own.
constexpr std::uint64_t no_limit = 1u << 30;

// The fixed seed gives the same bytes in every run, so a failure can be repeated.
std::string binary_content(std::size_t size) {
  std::mt19937 generator(7);
  std::string content(size, '\0');
  // Half random, half repeated, so deflate has work of both kinds.
  for (std::size_t i = 0; i < size; ++i) content[i] = static_cast<char>(i < size / 2 ? generator() : i % 7);
  return content;
}

// An accepted archive gives "(accepted)", which holds none of the phrases the tests search for, so
// a wrongly accepted archive fails the check.
std::string refusal(const std::string& archive, const std::string& name = driver_name,
                    std::uint64_t max_size = no_limit) {
  const auto extracted = extract_entry(archive, name, max_size);
  return extracted ? "(accepted)" : extracted.status().message();
}

// The entry's content, or why the archive was refused.
std::string extracted(const std::string& archive, const std::string& name, std::uint64_t max_size) {
  const auto content = extract_entry(archive, name, max_size);
  return content ? *content : "(refused: " + content.status().message() + ")";
}

TEST(ExtractEntry, TakesOnlyTheDriverFromAPublishedLayout) {
  const std::string driver = binary_content(300000);
  // The driver is tried both compressed and stored, beside a folder entry and two text files that
  // must not cause a refusal.
  for (const bool deflate : {true, false}) {
    const std::string archive = make_zip({
        {.name = "chromedriver-linux64/", .content = "", .deflate = false},
        {.name = "chromedriver-linux64/LICENSE.chromedriver", .content = "license"},
        {.name = "chromedriver-linux64/THIRD_PARTY_NOTICES.chromedriver", .content = "notices"},
        {.name = driver_name, .content = driver, .deflate = deflate},
    });
    EXPECT_EQ(extracted(archive, driver_name, no_limit), driver) << "deflate " << deflate;
  }
  // The legacy archives hold the driver alone, at the top.
  EXPECT_EQ(extracted(make_zip({{.name = "chromedriver.exe", .content = "MZ"}}), "chromedriver.exe", no_limit),
            "MZ");
}

TEST(ExtractEntry, RefusesArchivesThatAreNotPlainDriverArchives) {
  // This entry is sound by itself. Cases that add a bad neighbour to it show that the whole
  // archive is refused, even when the wanted entry is fine.
  const ZipItem driver{.name = driver_name, .content = "#!/bin/sh\necho ChromeDriver\n"};
  const ZipItem notices{.name = "chromedriver-linux64/THIRD_PARTY_NOTICES.chromedriver", .content = "notices"};
  // says is a part of the expected message, so a case passes only when the archive is refused for
  // the right reason. Flag bit 0 marks an encrypted entry, and a size of 0xFFFFFFFF means the real
  // one is in a ZIP64 field. The size cases keep the true data: 5000 bytes recorded as 100 are too
  // many, 3 bytes recorded as 100 too few.
  const struct {
    const char* what;
    std::vector<ZipItem> items;
    const char* says;
  } cases[] = {
      {"parent folder", {driver, {.name = "../chromedriver", .content = "x"}}, "leaves its folder"},
      {"parent inside", {driver, {.name = "chromedriver-linux64/../../x", .content = "x"}}, "leaves its folder"},
      {"absolute", {driver, {.name = "/usr/bin/chromedriver", .content = "x"}}, "leaves its folder"},
      {"drive", {driver, {.name = "C:/Windows/x.exe", .content = "x"}}, "leaves its folder"},
      {"drive relative", {driver, {.name = "C:x.exe", .content = "x"}}, "leaves its folder"},
      {"backslash", {driver, {.name = "chromedriver-linux64\\..\\..\\x", .content = "x"}}, "leaves its folder"},
      {"link as driver", {{.name = driver_name, .content = "/usr/bin/sudo", .symlink = true}}, "link"},
      {"link beside", {driver, {.name = "chromedriver-linux64/lib", .content = "/etc", .symlink = true}}, "link"},
      {"notices only", {notices}, "does not hold"},
      {"driver twice", {driver, driver}, "twice"},
      {"encrypted", {{.name = driver_name, .content = "x", .flags = 1}}, "encrypted"},
      {"unknown method", {{.name = driver_name, .content = "x", .recorded_method = 12}}, "method 12"},
      {"ZIP64 sizes", {{.name = driver_name, .content = "x", .recorded_size = 0xFFFFFFFF}}, "ZIP64"},
      {"wrong CRC", {{.name = driver_name, .content = "x", .recorded_crc = 0x12345678}}, "CRC-32"},
      {"longer than recorded", {{.name = driver_name, .content = std::string(5000, 'a'), .recorded_size = 100}},
       "larger than its recorded size"},
      {"shorter than recorded", {{.name = driver_name, .content = "abc", .recorded_size = 100}}, "shorter"},
      {"stored with two sizes",
       {{.name = driver_name, .content = "abc", .deflate = false, .recorded_size = 2}}, "two sizes"},
  };
  for (const auto& c : cases) {
    EXPECT_NE(refusal(make_zip(c.items)).find(c.says), std::string::npos)
        << c.what << ": " << refusal(make_zip(c.items));
  }
}

TEST(ExtractEntry, RefusesCutAndDamagedArchives) {
  const std::string archive = make_zip({{.name = driver_name, .content = binary_content(100000)}});
  // A download cut short loses the central directory at the end.
  for (const std::size_t kept : {std::size_t{0}, std::size_t{21}, archive.size() / 2, archive.size() - 1}) {
    // An end record takes at least 22 bytes, so 21 cannot hold one; archive.size() - 1 loses only
    // the last byte of that record.
    EXPECT_NE(refusal(archive.substr(0, kept)).find("not a complete zip archive"), std::string::npos) << kept;
  }
  // Bytes lost in the middle shift the directory away from where the end
  // record says it is.
  const std::string holed = archive.substr(0, 100) + archive.substr(200);
  // The local header takes 30 bytes and the name 33, so the 100 bytes removed from offset 100 come
  // out of the compressed data and both headers stay whole.
  EXPECT_NE(refusal(holed), "(accepted)");
  // A flipped bit inside the compressed data.
  std::string flipped = archive;
  // Half of the content is random and hardly shrinks, so a third of the way in is well inside the
  // data.
  flipped[archive.size() / 3] ^= 0x10;
  EXPECT_NE(refusal(flipped), "(accepted)");
  // The end record's signature is there with enough bytes after it to fill the record, but its
  // fields are only text.
  EXPECT_NE(refusal("PK\x05\x06 this is not an archive at all"), "(accepted)");
}

TEST(ExtractEntry, RefusesADriverLargerThanAllowed) {
  const std::string archive = make_zip({{.name = driver_name, .content = std::string(4096, 'x')}});
  // The limit is inclusive: 4096 bytes are refused at 4095 and accepted at 4096.
  EXPECT_NE(refusal(archive, driver_name, 4095).find("allowed"), std::string::npos);
  EXPECT_EQ(extracted(archive, driver_name, 4096).size(), 4096u);
}

TEST(StaysInside, AcceptsOnlyRelativeForwardPaths) {
  // Dots inside a part, as in "a..b", are harmless, and one trailing slash is allowed for folder
  // entries.
  for (const char* name : {"chromedriver", "chromedriver-win64/chromedriver.exe", "a/b/", "a/.hidden", "a..b/c"}) {
    EXPECT_TRUE(stays_inside(name)) << name;
  }
  // The rule goes by the form of the name and not by where it ends up: "a/.." and "./x" are
  // refused although neither climbs out. A colon is refused anywhere, which covers drives as well
  // as "x:stream".
  for (const char* name : {"", "/", "/etc/passwd", "..", "../x", "a/../../x", "a/..", "./x", "a//b", "a\\b",
                           "\\\\server\\share\\x", "C:/x", "C:x", "c:\\x", "x:stream", "a/\x01"}) {
    EXPECT_FALSE(stays_inside(name)) << name;
  }
}

}  // namespace
}  // namespace tovikwap::drivers
