"""Reads of a table's data files from Python: a reader whose workers call a Python file system can be
dropped mid-stream without waiting forever for them."""

import subprocess
import sys
import textwrap

SCRIPT = textwrap.dedent("""
    import datetime, time
    import pyarrow as pa
    import pyarrow.fs as pafs
    from tessmar._native import FsFolder, PartitionSpec, Table

    class Slow(pafs.FileSystemHandler):
        # A local file system whose data-file opens take a while, in Python.
        def __init__(self):
            self.local = pafs.LocalFileSystem()
        def get_type_name(self): return "slow"
        def normalize_path(self, path): return path
        def equals(self, other): return self is other
        def get_file_info(self, paths): return self.local.get_file_info(paths)
        def get_file_info_selector(self, selector): return self.local.get_file_info(selector)
        def create_dir(self, path, recursive): self.local.create_dir(path, recursive=recursive)
        def delete_dir(self, path): self.local.delete_dir(path)
        def delete_dir_contents(self, path, missing_dir_ok=False):
            self.local.delete_dir_contents(path, missing_dir_ok=missing_dir_ok)
        def delete_root_dir_contents(self): raise OSError("refused")
        def delete_file(self, path): self.local.delete_file(path)
        def move(self, src, dest): self.local.move(src, dest)
        def copy_file(self, src, dest): self.local.copy_file(src, dest)
        def open_input_stream(self, path):
            if "/data/" in path: time.sleep(0.3)
            return self.local.open_input_stream(path)
        def open_input_file(self, path):
            if "/data/" in path: time.sleep(0.3)
            return self.local.open_input_file(path)
        def open_output_stream(self, path, metadata):
            return self.local.open_output_stream(path, metadata=metadata)
        def open_append_stream(self, path, metadata):
            return self.local.open_append_stream(path, metadata=metadata)

    path = {path!r}
    schema = pa.schema([pa.field("id", pa.int64()), pa.field("day", pa.date32())])
    spec = PartitionSpec.from_json({{"spec-id": 0, "fields": [
        {{"name": "day_day", "transform": "day", "source-id": 2, "field-id": 1000}}]}})
    table = Table.create(FsFolder(pafs.PyFileSystem(Slow()), path), schema, spec)
    table.update_properties({{"read.parallelism": "4", "read.parallel.min-file-size-bytes": "0"}})
    days = [datetime.date(2026, 1, 1) + datetime.timedelta(days=i % 8) for i in range(64)]
    table.append(pa.table({{"id": pa.array(range(64), pa.int64()), "day": pa.array(days, pa.date32())}}))
    for _ in range(3):
        reader = table.root.read_arrow().into_arrow_reader()
        first = reader.read_next_batch()
        assert first.num_rows > 0
        del reader  # the workers still opening files are joined, not waited on forever
    print("dropped")
""")


def test_a_reader_dropped_mid_stream_over_a_python_file_system_returns(tmp_path):
    done = subprocess.run([sys.executable, "-c", SCRIPT.format(path=str(tmp_path / "t"))],
                          capture_output=True, text=True, timeout=120)
    assert done.returncode == 0, done.stderr
    assert done.stdout.strip() == "dropped"
