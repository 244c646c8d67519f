#pragma once
// What a library's index needs of a member image, read without decoding it: the
// image is checked as the object reader checks it, with the same messages in the
// same order, but its sections' contents, relocations and line numbers are only
// located, never copied or converted, and its symbols are walked in place.

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "coff/ImageIO.h"
#include "coff/coff_records.h"

namespace coffio {

// Takes the external definitions of a scanned image, in symbol-table order, outside
// the aux runs that the reader classifies.
class DefinitionSink {
public:
  virtual ~DefinitionSink() = default;
  // The names of an image's definitions, which view the file's bytes.
  virtual void define(const std::vector<std::string_view> &names) = 0;
  // A definition whose long name the string table lacks, after the names of those
  // before it; none follow it.
  virtual void unnamed(const syment &sym) = 0;
};

struct ImageScan {
  uint32_t size = 0;  // the image's length as Coff::size gives it for the object read whole
  uint32_t date = 0;  // the file header's time stamp
};

// Scans images one after another, reusing its working memory: a library of many
// small members costs no allocation per member.
class ImageScanner {
public:
  // Scans the image whose file header starts at byte offset of the file; false after
  // the reader's message. Unbacked section bytes are bounded per image, as for an
  // object file: nothing is allocated for them here. An image scanned again does not
  // repeat the report that does not refuse it (see readImage).
  bool scan(const FileBytes &file, uint64_t offset, std::string_view name, ImageScan &scan,
            DefinitionSink &definitions, bool again = false);

private:
  class Scan;
  struct Scratch {
    // What the reader keeps of each section, as far as the image's length needs it.
    struct Section {
      std::string_view name;
      scnhdr hdr;
      uint32_t lines = 0;  // line entries the reader would keep
    };
    std::vector<std::pair<uint32_t, std::string_view>> moved;
    std::vector<uint64_t> definitions;
    std::vector<std::string_view> names;
    std::vector<Section> sections;
    std::vector<uint32_t> order;
    std::vector<scnhdr> headers;
  };
  Scratch cScratch;
};

}  // namespace coffio
