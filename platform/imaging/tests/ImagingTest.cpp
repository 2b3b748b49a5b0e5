#include <gtest/gtest.h>
#include <stb/stb_image.h>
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

// Truecolour PNGs take the fast inflate path; whatever row filters the file uses, the pixels
// are those stb's own decoder gives.
TEST(FastPng, SamePixelsAsStbForEveryRowFilter) {
  constexpr int w = 37, h = 23;
  for (int channels : {3, 4}) {
    std::vector<uint8_t> samples(static_cast<size_t>(w) * h * channels);
    uint32_t seed = 7;
    for (size_t i = 0; i < samples.size(); ++i) {
      seed = seed * 1664525u + 1013904223u;
      samples[i] = static_cast<uint8_t>((i % 97) * 2 + (seed >> 28));
    }
    for (int filter = -1; filter <= 4; ++filter) {
      stbi_write_force_png_filter = filter;
      std::string png;
      stbi_write_png_to_func(
          [](void* context, void* data, int size) {
            static_cast<std::string*>(context)->append(static_cast<const char*>(data), static_cast<size_t>(size));
          },
          &png, w, h, channels, samples.data(), w * channels);
      stbi_write_force_png_filter = -1;
      Image fast;
      ASSERT_TRUE(LoadImageMemory(reinterpret_cast<const uint8_t*>(png.data()), png.size(), fast));
      int sw = 0, sh = 0, sn = 0;
      stbi_uc* ref = stbi_load_from_memory(reinterpret_cast<const stbi_uc*>(png.data()), static_cast<int>(png.size()),
                                           &sw, &sh, &sn, channels);
      ASSERT_NE(ref, nullptr);
      ASSERT_EQ(fast.width, w);
      ASSERT_EQ(fast.height, h);
      for (int p = 0; p < w * h; ++p) {
        const stbi_uc* c = ref + p * channels;
        uint32_t want = static_cast<uint32_t>(c[2]) << 16 | static_cast<uint32_t>(c[1]) << 8 | c[0];
        if (channels == 4 && c[3] != 255) {
          const uint32_t a = c[3];
          const uint32_t r = (c[0] * a + 255 * (255 - a)) / 255, g = (c[1] * a + 255 * (255 - a)) / 255,
                         b = (c[2] * a + 255 * (255 - a)) / 255;
          want = b << 16 | g << 8 | r;
        }
        ASSERT_EQ(fast.pixels[static_cast<size_t>(p)], want) << "channels " << channels << " filter " << filter;
      }
      stbi_image_free(ref);
    }
  }
}

}  // namespace
}  // namespace qlx::imaging
