// Build-time generator: writes the embedded page files (brotli-compressed), the script hashes and
// the window icon's raw RGBA pixels as C++ tables.
//
//   page_assets_gen <page folder> <icon.png> <output.cpp>

#include <brotli/encode.h>
#include <png.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "context/sha256.h"

namespace fs = std::filesystem;

namespace {

constexpr std::uint32_t kIconSide = 256;

struct PageFile {
  std::string key;
  std::vector<std::uint8_t> bytes;
};

std::vector<std::uint8_t> read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path.string());
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::vector<PageFile> read_page(const fs::path& dist) {
  std::vector<PageFile> files;
  if (!fs::is_directory(dist)) return files;
  for (const auto& entry : fs::recursive_directory_iterator(dist)) {
    if (!entry.is_regular_file()) continue;
    fs::path rel = fs::relative(entry.path(), dist);
    bool hidden = std::any_of(rel.begin(), rel.end(),
                              [](const fs::path& part) { return part.string().starts_with('.'); });
    if (hidden) continue;
    files.push_back({"/" + rel.generic_string(), read_file(entry.path())});
  }
  std::sort(files.begin(), files.end(), [](const auto& a, const auto& b) { return a.key < b.key; });
  return files;
}

std::vector<std::uint8_t> compress(const std::vector<std::uint8_t>& in) {
  std::vector<std::uint8_t> out(BrotliEncoderMaxCompressedSize(in.size()) + 64);
  std::size_t size = out.size();
  if (!BrotliEncoderCompress(BROTLI_MAX_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC,
                             in.size(), in.data(), &size, out.data()))
    throw std::runtime_error("brotli compression failed");
  out.resize(size);
  return out;
}

// Decodes an 8-bit RGBA PNG as stored, with no colour or gamma conversion.
std::vector<std::uint8_t> decode_icon(const fs::path& path) {
  FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) throw std::runtime_error("cannot read " + path.string());
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png ? png_create_info_struct(png) : nullptr;
  if (!info) {
    std::fclose(f);
    throw std::runtime_error("libpng failed to start");
  }
  std::vector<std::uint8_t> pixels;
  std::string fault;
  if (setjmp(png_jmpbuf(png))) {
    fault = "damaged PNG: " + path.string();
  } else {
    png_init_io(png, f);
    png_read_png(png, info, PNG_TRANSFORM_IDENTITY, nullptr);
    png_uint_32 w = png_get_image_width(png, info);
    png_uint_32 h = png_get_image_height(png, info);
    if (w != kIconSide || h != kIconSide || png_get_bit_depth(png, info) != 8 ||
        png_get_color_type(png, info) != PNG_COLOR_TYPE_RGB_ALPHA) {
      fault = "the icon must be a 256x256 RGBA PNG with 8 bits per channel";
    } else {
      png_bytepp rows = png_get_rows(png, info);
      for (png_uint_32 y = 0; y < h; ++y) pixels.insert(pixels.end(), rows[y], rows[y] + w * 4);
    }
  }
  png_destroy_read_struct(&png, &info, nullptr);
  std::fclose(f);
  if (!fault.empty()) throw std::runtime_error(fault);
  return pixels;
}

void write_bytes(std::ostream& out, const std::vector<std::uint8_t>& bytes) {
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    out << unsigned{bytes[i]} << ',';
    if (i % 24 == 23) out << '\n';
  }
  out << '\n';
}

std::string cxx_string(const std::string& s) {
  std::string out = "\"";
  for (char c : s) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::cerr << "usage: page_assets_gen <page folder> <icon.png> <output.cpp>\n";
    return 2;
  }
  try {
    std::vector<PageFile> files = read_page(argv[1]);
    std::vector<std::uint8_t> icon = decode_icon(argv[2]);

    std::ostringstream out;
    out << "// Written by page_assets_gen from the page folder and the icon; do not edit.\n"
        << "#include \"context/embedded_data.h\"\n\n"
        << "namespace tarnwick::embedded {\nnamespace {\n\n";
    std::vector<std::string> hashes;
    for (std::size_t i = 0; i < files.size(); ++i) {
      out << "// " << files[i].key << ": " << files[i].bytes.size() << " bytes\n"
          << "const std::uint8_t kFile" << i << "[] = {\n";
      write_bytes(out, compress(files[i].bytes));
      out << "};\n\n";
      if (files[i].key.ends_with(".js"))
        hashes.push_back(tarnwick::script_hash_source(files[i].bytes));
    }
    out << "}  // namespace\n\n";

    out << "std::span<const StoredFile> page_files() {\n";
    if (files.empty()) {
      out << "  return {};\n";
    } else {
      out << "  static const StoredFile table[] = {\n";
      for (std::size_t i = 0; i < files.size(); ++i) {
        out << "      {" << cxx_string(files[i].key) << ", kFile" << i << ", sizeof kFile" << i
            << "},\n";
      }
      out << "  };\n  return table;\n";
    }
    out << "}\n\n";

    out << "std::span<const char* const> script_hashes() {\n";
    if (hashes.empty()) {
      out << "  return {};\n";
    } else {
      out << "  static const char* const table[] = {\n";
      for (const std::string& h : hashes) out << "      " << cxx_string(h) << ",\n";
      out << "  };\n  return table;\n";
    }
    out << "}\n\n";

    out << "alignas(16) const std::uint8_t kIconPixels[kIconWidth * kIconHeight * 4] = {\n";
    write_bytes(out, icon);
    out << "};\n\n}  // namespace tarnwick::embedded\n";

    fs::path target = argv[3];
    fs::create_directories(target.parent_path());
    fs::path temp = target;
    temp += ".tmp";
    {
      std::ofstream file(temp, std::ios::binary | std::ios::trunc);
      file << out.str();
      if (!file) throw std::runtime_error("cannot write " + temp.string());
    }
    fs::rename(temp, target);
  } catch (const std::exception& e) {
    std::cerr << "page_assets_gen: " << e.what() << '\n';
    return 1;
  }
  return 0;
}
