// The sign-in form's own checks, made before any command goes out, and the address as the native
// side will use it.
import type { ServiceErrorView } from "../bridge/views";

export type SignInValidation = "missing_fields" | "invalid_email";

const EMAIL = /^[^\s@]+@[^\s@]+\.[^\s@]+$/;

export function is_valid_email(text: string): boolean {
  return EMAIL.test(text.trim());
}

// The password is not trimmed: blanks may be part of it.
export function check_sign_in_fields(address: string, email: string, password: string): SignInValidation | null {
  if (address.trim() === "" || email.trim() === "" || password === "") return "missing_fields";
  if (!is_valid_email(email)) return "invalid_email";
  return null;
}

export function normalize_server_address(text: string): string {
  const trimmed = text.trim().replace(/\/+$/, "");
  return trimmed.includes("://") ? trimmed : `https://${trimmed}`;
}

export function is_legal_acceptance_error(error: ServiceErrorView | null | undefined): boolean {
  return error?.kind === "server" && error.code === "legal_acceptance_required";
}

// Something that looks like a host name: a letter or digit, a dot and at least two letters.
export function looks_like_host(address: string): boolean {
  return /[a-z0-9]\.[a-z]{2,}/i.test(address);
}
