// @vitest-environment node
import { describe, expect, it } from "vitest";
import { check_sign_in_fields, is_legal_acceptance_error, is_valid_email, looks_like_host, normalize_server_address } from "./fields";

describe("the sign-in form's checks", () => {
  it.each([
    ["mario.rossi@studio.example", true],
    ["  mario@studio.example  ", true],
    ["a@b.c", true],
    ["mario@studio", false],
    ["mario rossi@studio.example", false],
    ["mario@studio .example", false],
    ["@studio.example", false],
    ["mario@.example", false],
    ["mario@studio.", false],
    ["mario@@studio.example", false],
    ["", false],
  ])("is_valid_email(%j) is %s", (text, valid) => {
    expect(is_valid_email(text)).toBe(valid);
  });

  it.each([
    ["", "m@s.example", "pw", "missing_fields"],
    ["   ", "m@s.example", "pw", "missing_fields"],
    ["archive.example", "  ", "pw", "missing_fields"],
    ["archive.example", "m@s.example", "", "missing_fields"],
    ["archive.example", "not-an-address", "pw", "invalid_email"],
    ["archive.example", "", "", "missing_fields"],
    // Blanks are a password like any other.
    ["archive.example", "m@s.example", "   ", null],
    ["archive.example", " m@s.example ", "pw", null],
  ])("check_sign_in_fields(%j, %j, %j) is %j", (address, email, password, result) => {
    expect(check_sign_in_fields(address, email, password)).toBe(result);
  });

  it.each([
    ["  archivio.studio.example//  ", "https://archivio.studio.example"],
    ["archivio.studio.example", "https://archivio.studio.example"],
    ["http://archivio.lan:8080/", "http://archivio.lan:8080"],
    ["https://archivio.example/base///", "https://archivio.example/base"],
    ["archivio", "https://archivio"],
  ])("normalize_server_address(%j) is %j", (text, normalised) => {
    expect(normalize_server_address(text)).toBe(normalised);
    expect(normalize_server_address(normalised)).toBe(normalised);
  });

  it.each([
    ["archivio.studio.example", true],
    ["ARCHIVIO.IT", true],
    ["10.0.0.1", false],
    ["archivio", false],
    ["archivio.x", false],
    ["https://intranet/", false],
  ])("looks_like_host(%j) is %s", (address, expected) => {
    expect(looks_like_host(address)).toBe(expected);
  });

  it("tells the legal-acceptance error from its neighbours", () => {
    expect(is_legal_acceptance_error({ kind: "server", code: "legal_acceptance_required" })).toBe(true);
    expect(is_legal_acceptance_error({ kind: "server", code: "browser_login_required" })).toBe(false);
    expect(is_legal_acceptance_error({ kind: "legal_acceptance_required" })).toBe(false);
    expect(is_legal_acceptance_error(null)).toBe(false);
  });
});
