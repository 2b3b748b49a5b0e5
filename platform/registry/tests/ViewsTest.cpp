// Hardware view tests follow.
