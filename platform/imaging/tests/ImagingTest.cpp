#include <gtest/gtest.h>
#include <stb/stb_image_write.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

#include "platform/imaging/Imaging.h"

namespace qlx::imaging {
namespace {

class Files : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/qlx-img-XXXXXX";
    dir_ = mkdtemp(tmpl);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  std::string Path(const std::string& name) const { return dir_ + "/" + name; }
  void WriteBytes(const std::string& name, const std::string& bytes) const {
    std::ofstream(Path(name), std::ios::binary) << bytes;
  }
  std::string dir_;
};

// Two pixels: pure red, then pure blue; the buffer keeps blue in the high byte.
const unsigned char kRgb[] = {255, 0, 0, 0, 0, 255};

TEST_F(Files, DecodesEveryFormatIntoBlueGreenRed) {
  ASSERT_TRUE(stbi_write_png(Path("a.png").c_str(), 2, 1, 3, kRgb, 6));
  ASSERT_TRUE(stbi_write_bmp(Path("a.bmp").c_str(), 2, 1, 3, kRgb));
  for (const char* name : {"a.png", "a.bmp"}) {
    Image img;
    std::string why;
    ASSERT_TRUE(LoadImageFile(Path(name), img, &why)) << name << ": " << why;
    ASSERT_EQ(img.width, 2);
    ASSERT_EQ(img.height, 1);
    EXPECT_EQ(img.At(0, 0), 0x0000FFu) << name;
    EXPECT_EQ(img.At(1, 0), 0xFF0000u) << name;
  }
  ASSERT_TRUE(stbi_write_jpg(Path("a.jpg").c_str(), 2, 1, 3, kRgb, 95));
  Image jpg;
  ASSERT_TRUE(LoadImageFile(Path("a.jpg"), jpg));
  EXPECT_EQ(jpg.width, 2);
  // A 1x1 GIF with a black pixel.
  const std::string gif("GIF89a\x01\x00\x01\x00\x80\x00\x00\x00\x00\x00\xff\xff\xff,\x00\x00\x00\x00\x01\x00\x01\x00\x00\x02\x02\x44\x01\x00;",
                        35);
  Image g;
  ASSERT_TRUE(LoadImageMemory(reinterpret_cast<const uint8_t*>(gif.data()), gif.size(), g));
  EXPECT_EQ(g.At(0, 0), 0x000000u);
}

TEST_F(Files, RefusesWhatIsNotASoundImage) {
  ASSERT_TRUE(stbi_write_png(Path("ok.png").c_str(), 2, 1, 3, kRgb, 6));
  std::ifstream in(Path("ok.png"), std::ios::binary);
  const std::string png((std::istreambuf_iterator<char>(in)), {});
  WriteBytes("cut.png", png.substr(0, png.size() / 2));
  WriteBytes("text.png", "this is not an image");
  WriteBytes("empty.png", "");
  // A PNG header that claims 100000 x 100000 pixels: refused before any decoding.
  std::string huge = png.substr(0, 33);
  huge[16] = 0, huge[17] = 1, huge[18] = static_cast<char>(0x86), huge[19] = static_cast<char>(0xA0);
  huge[20] = 0, huge[21] = 1, huge[22] = static_cast<char>(0x86), huge[23] = static_cast<char>(0xA0);
  WriteBytes("huge.png", huge);
  for (const char* name : {"cut.png", "text.png", "empty.png", "huge.png", "missing.png"}) {
    Image img;
    std::string why;
    EXPECT_FALSE(LoadImageFile(Path(name), img, &why)) << name;
    EXPECT_FALSE(why.empty()) << name;
    EXPECT_TRUE(img.pixels.empty()) << name;
  }
}

TEST(Stretch, NearestNeighbour) {
  Image src{2, 2, {1, 2, 3, 4}};
  Image big = StretchNearest(src, 4, 4);
  ASSERT_EQ(big.pixels.size(), 16u);
  EXPECT_EQ(big.pixels, (std::vector<uint32_t>{1, 1, 2, 2, 1, 1, 2, 2, 3, 3, 4, 4, 3, 3, 4, 4}));
  Image small = StretchNearest(big, 2, 1);
  EXPECT_EQ(small.pixels, (std::vector<uint32_t>{1, 2}));
  EXPECT_TRUE(StretchNearest(src, 0, 5).pixels.empty());
  EXPECT_TRUE(StretchNearest(Image{}, 5, 5).pixels.empty());
}

}  // namespace
}  // namespace qlx::imaging
