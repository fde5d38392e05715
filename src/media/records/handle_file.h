// A storage handle as Arrow's random-access file, for the readers that seek
// (Parquet, the footer of an Arrow IPC file).
#pragma once

#include <arrow/io/interfaces.h>

#include <cstdint>
#include <memory>

namespace tessmar::iobase {
class IOHandle;
}  // namespace tessmar::iobase

namespace tessmar::media::records {

/// The handle read by position, its size fixed when opened; no read reaches
/// past it, so no length read off the file allocates more than it holds.
/// The file shares the handle (an aliasing pointer borrows it).
class HandleFile final : public arrow::io::RandomAccessFile {
 public:
  HandleFile(std::shared_ptr<const iobase::IOHandle> handle, std::uint64_t size)
      : handle_(std::move(handle)), size_(static_cast<int64_t>(size)) {}
  arrow::Status Close() override;
  bool closed() const override { return closed_; }
  arrow::Result<int64_t> Tell() const override { return position_; }
  arrow::Status Seek(int64_t position) override;
  arrow::Result<int64_t> GetSize() override { return size_; }
  arrow::Result<int64_t> Read(int64_t nbytes, void* out) override;
  arrow::Result<std::shared_ptr<arrow::Buffer>> Read(int64_t nbytes) override;
  arrow::Result<int64_t> ReadAt(int64_t position, int64_t nbytes, void* out) override;
  arrow::Result<std::shared_ptr<arrow::Buffer>> ReadAt(int64_t position, int64_t nbytes) override;

 private:
  std::shared_ptr<const iobase::IOHandle> handle_;
  int64_t size_;
  int64_t position_ = 0;
  bool closed_ = false;
};

}  // namespace tessmar::media::records
