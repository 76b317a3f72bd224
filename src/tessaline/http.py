"""The default transport with settings of the program's own.

    from tessaline import http
    from tessaline.auth import AuthManager

    transport = http.transport(timeout=10.0, ca_file="authority.pem", longest_retry_after=300)
    manager = AuthManager(key, "https://service.example", _transport=transport)

Its requests go through the same client as those of a manager that is given none, on the same connections, and
fail with the same errors. Nothing switches the check of certificates off.
"""

from __future__ import annotations

import logging
import os
from functools import partial
from typing import TYPE_CHECKING

from tessaline import _http_settings as settings
from tessaline._native import Transport
from tessaline._retry_after import bounded_answer

if TYPE_CHECKING:
    from collections.abc import Callable

    from tessaline.auth import HttpTransport

    type OnExchange = Callable[[str, int | None, float], object]

__all__ = ["transport"]

_logger = logging.getLogger("tessaline.http")


def transport(
    *,
    timeout: float = 30.0,
    ca_file: str | os.PathLike[str] | None = None,
    proxy: str | None = None,
    user_agent: str | None = None,
    longest_retry_after: float | None = None,
    on_exchange: OnExchange | None = None,
) -> HttpTransport:
    """Make a transport for `AuthManager(..., _transport=...)`.

    Any number of managers and threads may use it at once, and children of a fork as well. Its settings never
    change; its `repr` shows them, but for user and password of the proxy.

    Args:
        timeout: Seconds that an exchange may take in all, redirects included; more than 0, at most 3600.
        ca_file: PEM file of the authorities that are trusted, alone: neither those of the host nor of
            `SSL_CERT_FILE` and `SSL_CERT_DIR` are. A relative path counts from the folder that is current
            now. It is read at the first https request, and anew when it has changed. None: what the host
            trusts.
        proxy: URL of the proxy for http and https, such as "http://user:password@host:3128"; `no_proxy` and
            the other variables count no more. "": no proxy, whatever the environment says. None: what the
            environment says at each request.
        user_agent: As which the client presents itself, up to 256 visible ASCII characters with blanks
            between them. None: the package and its version.
        longest_retry_after: The most seconds for which a server can make a manager wait, from 1 to a year;
            fractions do not count. None: as long as the server says.
        on_exchange: Called after each exchange with the path of the URL without its query, the status, and
            the seconds of real time that it took, redirects included. The status is None where no answer
            came. Called on the thread that made the request, outside every lock; it should return soon. If
            it raises, the first time is logged to "tessaline.http", and all are ignored.

    Returns:
        A callable with the parameters `method`, `url`, `headers=None`, `body=None`. It returns status,
        headers and body, and raises what the default transport does.

    Raises:
        ValueError: A setting is out of its bounds. The text shows nothing of it.
        TypeError: A setting has the wrong type.
    """
    given = settings.checked(timeout, ca_file, proxy, user_agent, longest_retry_after)
    if on_exchange is not None and not callable(on_exchange):
        raise TypeError(f"on_exchange must be callable or None, not {type(on_exchange).__name__}")
    wait = given.longest_retry_after
    return Transport(
        given.timeout,
        given.ca_file,
        given.proxy,
        given.user_agent,
        given.shown,
        on_exchange,
        _Complaint(),
        None if wait is None else partial(bounded_answer, seconds=wait),
    )


class _Complaint:
    """Logs the exception that is being handled, the first time that it is called."""

    __slots__ = ("_unlogged",)

    def __init__(self) -> None:
        # Taken out by the one thread that logs.
        self._unlogged = [True]

    def __call__(self) -> None:
        try:
            self._unlogged.pop()
        except IndexError:
            return
        _logger.exception("on_exchange has raised; it will be called again, but this is logged once")
