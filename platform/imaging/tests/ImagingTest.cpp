/*
 * Checks the image loaders from end to end: pictures are encoded with stb or libjpeg-turbo,
 * decoded through LoadImageFile, LoadImageMemory or Picture, and compared with their source
 * samples or with stb's own decoding. PNG and BMP pixels must match exactly, while JPEG colours
 * are held to a tolerance. Damaged input has to be refused with a reason and leave the output
 * empty. The nearest-neighbour scaler is checked on small literal pictures. Tests that need files
 * share a fixture with a temporary directory; the others work in memory.
 */
#include <gtest/gtest.h>
#include <stb/stb_image.h>
#include <stb/stb_image_write.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>

// jpeglib.h needs FILE and size_t declared first.
#include <jpeglib.h>

#include "platform/imaging/Imaging.h"

namespace qlx::imaging {
namespace {

// Gives each test a fresh directory; Path and WriteBytes depend on dir_, so they work only between
// SetUp and TearDown.
class Files : public ::testing::Test {
 protected:
  void SetUp() override {
    // A writable array, because mkdtemp replaces the X's in place and returns a pointer to it;
    // dir_ takes its own copy before the array goes out of scope.
    char tmpl[] = "/tmp/qlx-img-XXXXXX";
    dir_ = mkdtemp(tmpl);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  std::string Path(const std::string& name) const { return dir_ + "/" + name; }
  void WriteBytes(const std::string& name, const std::string& bytes) const {
    // The stream is a temporary, closed at the end of the statement, so the bytes are on file
    // before a loader opens it.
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
    // Red sits in the low byte and blue in the high one, so a decoder that swapped the two would
    // fail on both pixels.
    EXPECT_EQ(img.At(0, 0), 0x0000FFu) << name;
    EXPECT_EQ(img.At(1, 0), 0xFF0000u) << name;
  }
  // JPEG is lossy and these two pixels differ sharply, so only the decoded size is checked here.
  ASSERT_TRUE(stbi_write_jpg(Path("a.jpg").c_str(), 2, 1, 3, kRgb, 95));
  Image jpg;
  ASSERT_TRUE(LoadImageFile(Path("a.jpg"), jpg));
  EXPECT_EQ(jpg.width, 2);
  // A 1x1 GIF with a black pixel.
  const std::string gif("GIF89a\x01\x00\x01\x00\x80\x00\x00\x00\x00\x00\xff\xff\xff,\x00\x00\x00\x00\x01\x00\x01\x00\x00\x02\x02\x44\x01\x00;",
                        35);
  Image g;
  // The string was built with an explicit length of 35; taken as a plain C string it would end at
  // its first zero byte, after 7 characters.
  ASSERT_TRUE(LoadImageMemory(reinterpret_cast<const uint8_t*>(gif.data()), gif.size(), g));
  EXPECT_EQ(g.At(0, 0), 0x000000u);
}

TEST_F(Files, RefusesWhatIsNotASoundImage) {
  ASSERT_TRUE(stbi_write_png(Path("ok.png").c_str(), 2, 1, 3, kRgb, 6));
  std::ifstream in(Path("ok.png"), std::ios::binary);
  // istreambuf_iterator reads raw bytes without skipping whitespace, and {} is its end-of-stream
  // value.
  const std::string png((std::istreambuf_iterator<char>(in)), {});
  WriteBytes("cut.png", png.substr(0, png.size() / 2));
  WriteBytes("text.png", "this is not an image");
  WriteBytes("empty.png", "");
  // A PNG header that claims 100000 x 100000 pixels: refused before any decoding.
  std::string huge = png.substr(0, 33);
  // Bytes 16 to 19 are the big-endian width and 20 to 23 the height: 0x000186A0 is 100000. The 33
  // bytes kept are the 8-byte signature and the 25-byte IHDR chunk, whose CRC is not recomputed;
  // DecodePngFast does not read it.
  huge[16] = 0, huge[17] = 1, huge[18] = static_cast<char>(0x86), huge[19] = static_cast<char>(0xA0);
  huge[20] = 0, huge[21] = 1, huge[22] = static_cast<char>(0x86), huge[23] = static_cast<char>(0xA0);
  WriteBytes("huge.png", huge);
  // missing.png is never written, so it covers the file that cannot be opened.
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
  // Each source pixel becomes a 2x2 block.
  EXPECT_EQ(big.pixels, (std::vector<uint32_t>{1, 1, 2, 2, 1, 1, 2, 2, 3, 3, 4, 4, 3, 3, 4, 4}));
  Image small = StretchNearest(big, 2, 1);
  // The single row has to come from the upper half of the 4x4 picture; a sampler that took row 2,
  // just below the middle, would give {3, 4}.
  EXPECT_EQ(small.pixels, (std::vector<uint32_t>{1, 2}));
  // A zero target size or an empty source yields an empty picture.
  EXPECT_TRUE(StretchNearest(src, 0, 5).pixels.empty());
  EXPECT_TRUE(StretchNearest(Image{}, 5, 5).pixels.empty());
}

// Truecolour PNGs take the fast inflate path; whatever row filters the file uses, the pixels
// are those stb's own decoder gives.
TEST(FastPng, SamePixelsAsStbForEveryRowFilter) {
  // Sizes chosen by remainder exercise the edges: rows of 111 or 148 bytes leave 15 or 4 after the
  // 16-byte blocks of AddAbove, and 23 rows leave one without a partner when Average or Paeth rows
  // are unfiltered in pairs.
  constexpr int w = 37, h = 23;
  for (int channels : {3, 4}) {
    std::vector<uint8_t> samples(static_cast<size_t>(w) * h * channels);
    uint32_t seed = 7;
    for (size_t i = 0; i < samples.size(); ++i) {
      seed = seed * 1664525u + 1013904223u;
      // A repeating ramp of 0 to 192 plus noise of 0 to 15, the same on each run. The sum is at
      // most 207, so with four channels no alpha is 255 and every pixel goes through the blend
      // below.
      samples[i] = static_cast<uint8_t>((i % 97) * 2 + (seed >> 28));
    }
    // -1 lets stb choose a filter for each row; 0 to 4 force that one on the whole picture.
    for (int filter = -1; filter <= 4; ++filter) {
      stbi_write_force_png_filter = filter;
      std::string png;
      stbi_write_png_to_func(
          [](void* context, void* data, int size) {
            static_cast<std::string*>(context)->append(static_cast<const char*>(data), static_cast<size_t>(size));
          },
          &png, w, h, channels, samples.data(), w * channels);
      // The setting is a global of stb's writer, so it is put back before any assertion can leave
      // the test.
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
          // Transparent pixels are expected blended over white, with the division truncating: a
          // sample of 100 at alpha 128 gives (12800 + 32385) / 255 = 177. The loader must round
          // the same way to match.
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

// A JPEG written by libjpeg-turbo's own compressor: `components` 1 (grey), 3 (RGB in, YCbCr in the
// file) or 4 (CMYK, Adobe's inverted form, which the compressor marks as such).
struct JpegForm {
  const char* name;
  int components;
  bool progressive;
  // Consulted for three components only.
  bool subsampled;  // 4:2:0 chroma
  int quality;
};

// `samples` holds w * h * components bytes, rows packed from the top. The standard error handler
// ends the process on a fatal fault, so the form and size must be ones libjpeg accepts.
std::string WriteJpeg(const JpegForm& form, int w, int h, const std::vector<uint8_t>& samples) {
  jpeg_compress_struct cinfo;
  jpeg_error_mgr err;
  // Set before jpeg_create_compress, which already reports its faults through it.
  cinfo.err = jpeg_std_error(&err);
  jpeg_create_compress(&cinfo);
  unsigned char* out = nullptr;
  unsigned long size = 0;
  // With a null buffer and zero size the library allocates the output itself and leaves freeing it
  // to the caller.
  jpeg_mem_dest(&cinfo, &out, &size);
  cinfo.image_width = static_cast<JDIMENSION>(w);
  cinfo.image_height = static_cast<JDIMENSION>(h);
  cinfo.input_components = form.components;
  cinfo.in_color_space = form.components == 1 ? JCS_GRAYSCALE : form.components == 3 ? JCS_RGB : JCS_CMYK;
  // Needs the input colour space, and resets quality, sampling and scan order, so the settings
  // that follow must come after it.
  jpeg_set_defaults(&cinfo);
  jpeg_set_quality(&cinfo, form.quality, TRUE);
  // The defaults for colour sample luma 2x2 against chroma 1x1, which is 4:2:0; lowering luma to
  // 1x1 makes it 4:4:4.
  if (form.components == 3 && !form.subsampled) cinfo.comp_info[0].h_samp_factor = cinfo.comp_info[0].v_samp_factor = 1;
  if (form.progressive) jpeg_simple_progression(&cinfo);
  jpeg_start_compress(&cinfo, TRUE);
  const size_t stride = static_cast<size_t>(w) * static_cast<size_t>(form.components);
  // jpeg_write_scanlines advances next_scanline, which ends the loop.
  while (cinfo.next_scanline < cinfo.image_height) {
    JSAMPROW row = const_cast<uint8_t*>(&samples[cinfo.next_scanline * stride]);
    jpeg_write_scanlines(&cinfo, &row, 1);
  }
  // `out` and `size` are final only after this call has flushed the last data.
  jpeg_finish_compress(&cinfo);
  jpeg_destroy_compress(&cinfo);
  std::string file(reinterpret_cast<const char*>(out), size);
  std::free(out);
  return file;
}

// JPEG is lossy and decoders round differently, so a decoded JPEG is held to its source within a
// tolerance: a smooth picture (as a logo or a photograph mostly is) comes back within a few levels.
TEST(Jpeg, DecodesEveryFormWithinAFewLevelsOfItsSource) {
  constexpr int w = 48, h = 40;
  auto colour = [](int x, int y) {
    // Over 48 x 40 pixels the channels stay within 40 to 228, 30 to 186 and 67 to 200, so nothing
    // wraps when narrowed to a byte.
    return std::array<int, 3>{40 + x * 4, 30 + y * 4, 200 - x * 2 - y};
  };
  // Adobe's CMYK is stored inverted: 255 is no ink. C, M, Y hold the colour, and the black, darker
  // lower down, scales it.
  auto black = [](int y) { return 255 - 3 * y; };
  const JpegForm forms[] = {
      {"baseline 4:4:4", 3, false, false, 95}, {"baseline 4:2:0", 3, false, true, 90},
      {"progressive", 3, true, true, 90},      {"grey", 1, false, false, 95},
      {"CMYK", 4, false, false, 95},
  };
  for (const JpegForm& form : forms) {
    std::vector<uint8_t> samples;
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        const auto c = colour(x, y);
        if (form.components == 1) samples.push_back(static_cast<uint8_t>(c[0]));
        else samples.insert(samples.end(), {static_cast<uint8_t>(c[0]), static_cast<uint8_t>(c[1]), static_cast<uint8_t>(c[2])});
        if (form.components == 4) samples.push_back(static_cast<uint8_t>(black(y)));
      }
    const std::string file = WriteJpeg(form, w, h, samples);
    Picture picture;
    std::string why;
    ASSERT_TRUE(picture.Load(reinterpret_cast<const uint8_t*>(file.data()), file.size(), &why)) << form.name << ": " << why;
    ASSERT_EQ(picture.width(), w) << form.name;
    ASSERT_EQ(picture.height(), h) << form.name;
    int worst = 0;
    double total = 0;
    std::vector<uint32_t> row(w);
    for (int y = 0; y < h; ++y) {
      picture.Row(y, row.data());
      for (int x = 0; x < w; ++x) {
        const auto c = colour(x, y);
        for (int k = 0; k < 3; ++k) {
          int want = form.components == 1 ? c[0] : c[static_cast<size_t>(k)];
          // The same scaling by black, rounded: at x = 0, y = 39, red 40 and black 138 give (5520
          // + 127) / 255 = 22.
          if (form.components == 4) want = (want * black(y) + 127) / 255;
          const int got = static_cast<int>((row[static_cast<size_t>(x)] >> (8 * k)) & 0xFF);
          worst = std::max(worst, std::abs(got - want));
          total += std::abs(got - want);
        }
      }
    }
    EXPECT_LE(worst, 12) << form.name;
    // The mean catches what the worst case lets through: a decoder off by 3 everywhere would pass
    // the limit of 12 but fail here.
    EXPECT_LE(total / (w * h * 3), 2.0) << form.name;
  }
}

// Damaged JPEGs are refused with a reason: libjpeg's faults neither end the process nor print, and
// a file cut short is not printed with a grey bottom.
TEST(Jpeg, RefusesDamagedFilesQuietly) {
  constexpr int w = 64, h = 64;
  std::vector<uint8_t> samples(static_cast<size_t>(w) * h * 3);
  for (size_t i = 0; i < samples.size(); ++i) samples[i] = static_cast<uint8_t>(i * 7 % 251);
  const std::string good = WriteJpeg({"baseline", 3, false, true, 90}, w, h, samples);
  const std::string progressive = WriteJpeg({"progressive", 3, true, true, 90}, w, h, samples);
  const size_t sof = good.find("\xFF\xC0");
  ASSERT_NE(sof, std::string::npos);
  std::string huge = good;  // the frame header claims 65000 x 65000
  // After the two marker bytes come a two-byte length and the precision, so height is at +5 and
  // width at +7, high byte first; 0xFDE8 is 65000.
  huge[sof + 5] = huge[sof + 7] = static_cast<char>(0xFD), huge[sof + 6] = huge[sof + 8] = static_cast<char>(0xE8);
  std::string noWidth = good;
  noWidth[sof + 7] = noWidth[sof + 8] = 0;
  std::string badTable = good;  // a Huffman table whose counts add up to more codes than fit
  const size_t dht = good.find("\xFF\xC4");
  ASSERT_NE(dht, std::string::npos);
  // The 16 counts, one per code length, follow the marker, length and table id; at 255 each they
  // claim 4080 codes.
  for (size_t i = dht + 5; i < dht + 21; ++i) badTable[i] = static_cast<char>(0xFF);
  const struct {
    const char* name;
    std::string file;
  } cases[] = {
      {"cut in the picture data", good.substr(0, good.size() * 2 / 3)},
      {"cut in a progressive scan", progressive.substr(0, progressive.size() / 2)},
      {"cut in the headers", good.substr(0, 40)},
      {"start marker only", good.substr(0, 2)},
      {"too large", huge},
      {"no width", noWidth},
      {"bad Huffman table", badTable},
  };
  for (const auto& c : cases) {
    Picture picture;
    std::string why;
    // Captured around each load, since libjpeg's standard handler prints its messages to stderr.
    testing::internal::CaptureStderr();
    EXPECT_FALSE(picture.Load(reinterpret_cast<const uint8_t*>(c.file.data()), c.file.size(), &why)) << c.name;
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "") << c.name;
    EXPECT_FALSE(why.empty()) << c.name;
    EXPECT_EQ(picture.width(), 0) << c.name;
  }
  // The same decoder still reads a sound file afterwards.
  Picture picture;
  EXPECT_TRUE(picture.Load(reinterpret_cast<const uint8_t*>(good.data()), good.size()));
}

}  // namespace
}  // namespace qlx::imaging
