import { cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, describe, expect, it } from "vitest";
import { install_fake_native } from "../../test/fake_native";
import { reset_transport_for_tests } from "../bridge/transport";
import { AppSymbol } from "./AppSymbol";
import { CompanyLogos } from "./CompanyLogos";
import { ProductLogo } from "./ProductLogo";

afterEach(() => {
  cleanup();
  delete window.__VELUCARTA_TRANSPORT__;
  reset_transport_for_tests();
});

describe("product images", () => {
  it.each([
    [undefined, ["logo only-light", "logo only-dark"]],
    ["logo about-logo", ["logo about-logo only-light", "logo about-logo only-dark"]],
  ])("ProductLogo with class %s renders the pair", (className, classes) => {
    render(<ProductLogo className={className} />);
    const images = screen.getAllByRole("img");
    expect(images.map((img) => img.className)).toEqual(classes);
    expect(images.map((img) => img.getAttribute("alt"))).toEqual(["velucarta.example", "velucarta.example"]);
    expect(images[0].getAttribute("src")).toMatch(/logo-dark/);
    expect(images[1].getAttribute("src")).toMatch(/logo-light/);
  });

  it("AppSymbol is hidden from assistive technology", () => {
    const { container } = render(<AppSymbol small />);
    const img = container.querySelector("img")!;
    expect([img.className, img.getAttribute("alt"), img.getAttribute("aria-hidden")]).toEqual([
      "symbol small",
      "",
      "true",
    ]);
    expect(screen.queryAllByRole("img")).toEqual([]);
  });

  it("CompanyLogos open the maker's and the host's sites through open_link", async () => {
    install_fake_native();
    reset_transport_for_tests();
    render(<CompanyLogos links={{ company: "https://brontel.example/", provider: "https://ferrovane.example/" }} />);
    const [maker, host] = screen.getAllByRole("button");
    expect([...maker.querySelectorAll("img")].map((img) => img.className)).toEqual([
      "logo-brontel only-light",
      "logo-brontel only-dark",
    ]);
    expect(host.querySelector("img")!.className).toBe("logo-ferrovane");
    fireEvent.click(maker);
    fireEvent.click(host);
    expect(window.__fake_native!.calls).toEqual([
      { command: "open_link", args: { url: "https://brontel.example/" } },
      { command: "open_link", args: { url: "https://ferrovane.example/" } },
    ]);
  });

  it("CompanyLogos send nothing for a missing link", () => {
    install_fake_native();
    reset_transport_for_tests();
    render(<CompanyLogos links={{ company: null }} />);
    for (const button of screen.getAllByRole("button")) fireEvent.click(button);
    expect(window.__fake_native!.calls).toEqual([]);
  });
});
