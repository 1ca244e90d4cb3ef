import type { ReactNode } from "react";
import { Link } from "react-router-dom";

export interface AuthLayoutProps {
  title?: string;
  subtitle?: string;
  children?: ReactNode;
  footerText?: string;
  footerLinkText?: string;
  footerLinkTo?: string;
}

// The frame of the sign-in screens: a draggable header and a scrolling body.
export function AuthLayout({ title, subtitle, children, footerText, footerLinkText, footerLinkTo }: AuthLayoutProps) {
  return (
    <div className="flex h-full w-full flex-col bg-white">
      <div
        data-drag-region="true"
        className="flex shrink-0 cursor-grab flex-col items-center px-8 pt-7 pb-5 text-center active:cursor-grabbing"
      >
        <div className="mb-2.5 flex items-center gap-2">
          <div className="flex h-8 w-8 items-center justify-center rounded-lg bg-linear-to-br from-sky-400 to-blue-500 text-sm font-semibold text-white shadow-sm">
            ⌘
          </div>
          <span className="text-lg font-semibold tracking-tight text-gray-900">Korvanta</span>
        </div>
        {title && <h1 className="text-xl font-semibold tracking-tight text-gray-900">{title}</h1>}
        {subtitle && <p className="mt-1 text-sm text-gray-500">{subtitle}</p>}
      </div>
      <div className="min-h-0 flex-1 overflow-y-auto px-8 pb-6">
        {children}
        {footerText && footerLinkText && footerLinkTo && (
          <p className="mt-6 text-center text-sm text-gray-500">
            {footerText}{" "}
            <Link to={footerLinkTo} className="font-medium text-sky-500 hover:text-sky-600">
              {footerLinkText}
            </Link>
          </p>
        )}
      </div>
    </div>
  );
}
