"""The one error the IDL tools raise: a message and the IDL line it concerns."""


class IdlError(Exception):
    def __init__(self, line, message):
        super().__init__(message)
        self.line = line
        self.message = message
