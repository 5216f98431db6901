// Every native call of the page passes here. Only the calls the page's current screens make are
// declared so far; each wrapper builds the camelCase argument object of its command.
import { transport } from "./transport";

export function invoke_command(command: string, args: Record<string, unknown> = {}): Promise<unknown> {
  return transport().invoke(command, args);
}

export const commands = {
  openLink: (url: string) => invoke_command("open_link", { url }),
};
