// The partial map file of a link that broke off or has not yet been written out:
// the declared regions and whatever was placed in them so far.
#include <ostream>
#include <streambuf>
#include <string>
#include <utility>

#include "common/DateText.h"
#include "common/Error.h"
#include "common/TextIO.h"
#include "common/Version.h"
#include "linker/Linker.h"

namespace {

// The map goes to its file as it is written: a table of every placed section held
// whole in memory would cost more than the rest of the link.
class FileBuf : public std::streambuf {
public:
  explicit FileBuf(tova::OutFile &file) : cFile(file) {}

protected:
  int_type overflow(int_type c) override {
    if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
    const char byte = traits_type::to_char_type(c);
    return cFile.write(&byte, 1) ? c : traits_type::eof();
  }
  std::streamsize xsputn(const char *s, std::streamsize n) override {
    return cFile.write(s, static_cast<size_t>(n)) ? n : 0;
  }

private:
  tova::OutFile &cFile;
};

}  // namespace

void Linker::writeErrorMapFile() {
  if (cMapFile.empty()) return;

  // A file that could not be written whole is as useless as one never opened; it
  // takes the map's name only once it is whole.
  tova::OutFile file;
  std::string failure;
  if (!file.replace(cMapFile, tova::OutFile::text, ".telvar-")) {
    failure = tova::cannotOpenForWriting("map file", cMapFile, file.createError());
  } else {
    FileBuf buffer(file);
    std::ostream text(&buffer);
    text << Version::linker();
    text << "\nLinker Error Map File - Created " << tova::ctimeText(tova::now()) << '\n';
    text << "\n*Warning* - This is only a partial map file due to a link time error.\n";
    text << "   Only sections which were allocated prior to the error are shown below.\n\n";
    const std::pair<const char *, const std::list<Memory> *> lists[] = {{"CODEPAGES:", &cCodePage},
                                                                        {"SHAREBANKS:", &cShareBanks},
                                                                        {"DATABANKS:", &cDataBanks},
                                                                        {"ACCESSBANKS:", &cAccessBanks}};
    for (const auto &[heading, regions] : lists) {
      text << heading << '\n';
      bool header = true;
      for (const Memory &region : *regions) {
        region.display(text, header);
        header = false;
      }
      text << '\n';
    }
    if (!file.close()) failure = tova::cannotWrite("map file", cMapFile, file.placeError());
  }
  if (failure.empty()) return;
  Error::report(Error::error, "Linker::writeErrorMapFile()", failure);
  cMapUnwritten = true;
}
