"""The lazy document iterator: its thread, its borrow, the declared field,
failures that finish it for good."""
import io
import threading

import pytest

import tessmar._native as N


def lines(*documents):
    return io.BytesIO("".join(d + "\n" for d in documents).encode())


def test_steps_from_another_thread_are_refused_and_leave_the_iterator_usable():
    iterator = N._codec_decode_iter(lines("1", "2"), "jsonl")
    caught = []

    def other():
        try:
            next(iterator)
        except BaseException as error:  # noqa: BLE001 - the error is the answer
            caught.append(error)

    thread = threading.Thread(target=other)
    thread.start()
    thread.join()
    assert len(caught) == 1 and isinstance(caught[0], RuntimeError)
    assert str(caught[0]) == "_CodecScalarIterator is unsendable, but sent to another thread"
    assert list(iterator) == [1, 2]


def test_a_step_inside_a_step_is_refused():
    held = []

    class Reentrant:
        def __init__(self):
            self.inner = lines("1", "2")

        def readline(self, size=-1):
            next(held[0])
            return self.inner.readline(size)

    held.append(N._codec_decode_iter(Reentrant(), "jsonl"))
    # The inner step's refusal is what the stream raised to the outer one.
    with pytest.raises(RuntimeError, match="^Already borrowed$"):
        next(held[0])
    assert next(held.pop(), None) is None  # the iterator and its stream go together


def test_a_declared_field_coerces_and_checks_each_document():
    field = N.Field.from_str("x: int32 not null")
    iterator = N._codec_decode_iter(lines("1", "2", "null", "4"), "jsonl", field=field)
    assert [next(iterator), next(iterator)] == [1, 2]
    with pytest.raises(ValueError, match="non-nullable field received null"):
        next(iterator)
    assert next(iterator, None) is None  # finished for good after the failure
    binary = N.Field.from_str("b: binary")
    assert list(N._codec_decode_iter(lines('"aGk="'), "jsonl", field=binary)) == [b"hi"]


def test_native_scalars_and_hashing():
    values = list(N._codec_decode_iter(lines('{"a": 1}', "[2]"), "jsonl", native_scalar=True))
    assert all(isinstance(v, N.Scalar) for v in values)
    iterator = N._codec_decode_iter(lines("1"), "jsonl")
    with pytest.raises(TypeError):
        hash(iterator)
    empty = N._codec_decode_iter(io.BytesIO(b""), "yaml")
    assert [next(empty, None), next(empty, None)] == [None, None]


def test_a_malformed_third_document_finishes_the_iterator():
    iterator = N._codec_decode_iter(lines("1", "2", "{"), "jsonl")
    assert [next(iterator), next(iterator)] == [1, 2]
    with pytest.raises(ValueError):
        next(iterator)
    assert list(iterator) == []
