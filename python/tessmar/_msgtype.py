"""The `MsgType` view the native `FixRegistry.register_msgtype` answers."""

from __future__ import annotations

from typing import Any


class MsgType:
    """One message type of a registry: its wire code, its definition's name,
    its category and the definition itself."""

    __slots__ = ("_field",)

    def __init__(self, field: Any) -> None:
        self._field = field

    @property
    def field(self) -> Any:
        """The message definition: a Struct field carrying FIX:msgtype."""
        return self._field

    @property
    def value(self) -> str:
        """The wire code (tag 35's value)."""
        return str(self._field.metadata.get("FIX:msgtype", ""))

    @property
    def name(self) -> str:
        """The message definition's name."""
        return str(self._field.name)

    @property
    def msgcat(self) -> str | None:
        """The message category code, or None when the definition states none."""
        value = self._field.metadata.get("FIX:msgcat")
        return None if value is None else str(value)

    def get_group_by_tag(self, tag: int) -> Any | None:
        """The repeating group of the definition whose counter is `tag`, at any
        depth, or None."""
        wanted = str(int(tag))
        pending = [self._field]
        while pending:
            node = pending.pop()
            try:
                children = list(node)
            except TypeError:
                continue
            for child in children:
                if child.metadata.get("FIX:counter") == wanted:
                    return child
                pending.append(child)
        return None

    def identifier_values(self, message: Any) -> list[tuple[Any, Any]]:
        """The definition's non-null identifiers at the message's own level, as
        (read-only Field, Scalar) pairs in the definition's member order;
        identifiers inside groups are never answered."""
        from ._native import FixMsg

        if not isinstance(message, FixMsg):
            raise TypeError(f"expected message to be a FixMsg, got {type(message).__name__}")
        return list(message._identifier_values(self._field))

    def __eq__(self, other: object) -> bool:
        return isinstance(other, MsgType) and self._field == other._field

    def __hash__(self) -> int:
        return hash(self._field)

    def __repr__(self) -> str:
        return f"MsgType(value={self.value!r}, name={self.name!r})"
