// The launcher's mark: an open book whose pages rise into a spark, drawn for this launcher.
export function BrandLogo({ size = 28 }: { size?: number }) {
  return (
    <svg className="brand-logo" viewBox="0 0 32 32" width={size} height={size} aria-hidden="true">
      <rect x="1" y="1" width="30" height="30" rx="8" className="brand-logo__tile" />
      <path d="M7 21.5c3-1.6 6-1.6 9 0v-9c-3-1.6-6-1.6-9 0z" className="brand-logo__page" />
      <path d="M25 21.5c-3-1.6-6-1.6-9 0v-9c3-1.6 6-1.6 9 0z" className="brand-logo__page brand-logo__page--right" />
      <path d="M16 4.5l1.1 2.6 2.6 1.1-2.6 1.1L16 11.9l-1.1-2.6-2.6-1.1 2.6-1.1z" className="brand-logo__spark" />
    </svg>
  );
}
